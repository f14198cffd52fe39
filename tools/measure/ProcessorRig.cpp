/*
 * Runs audio through the plug-in offline, block by block, building a new processor for each render
 * so that no tail or control state leaks from one into the next. Settings are applied in list
 * order and the last one for a parameter wins, which with() and valueOf() both rely on. render()
 * drops the reason setParameter() gives for a refused setting, so check() has to run beforehand
 * for a bad name or range to be reported.
 */
#include "ProcessorRig.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

ProcessorRig::ProcessorRig (double sampleRate, int blockSizeToUse, Settings settingsToUse)
    : rate (sampleRate), blockSize (blockSizeToUse), settings (std::move (settingsToUse))
{
}

juce::String ProcessorRig::setParameter (PrismoraProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);
    if (parameter == nullptr)
        return "unknown parameter '" + id + "'";
    // The range test works in the parameter's own units and includes both ends; the host-facing
    // setter then wants the value converted to 0 to 1.
    const auto& range = parameter->getNormalisableRange();
    if (value < range.start || value > range.end)
        return "'" + id + "' must be from " + juce::String (range.start) + " to " + juce::String (range.end) +
               ", got " + juce::String (value);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return {};
}

juce::String ProcessorRig::check() const
{
    PrismoraProcessor processor;
    for (const auto& [id, value] : settings)
        if (auto error = setParameter (processor, id, value); error.isNotEmpty())
            return error;
    return {};
}

ProcessorRig ProcessorRig::with (const juce::String& parameter, float value) const
{
    // This rig is left as it was. In the copy the new pair goes last, so it overrides an earlier
    // value for the same parameter.
    auto more = settings;
    more.emplace_back (parameter, value);
    return ProcessorRig (rate, blockSize, std::move (more));
}

float ProcessorRig::valueOf (const juce::String& parameter) const
{
    // Searched from the back to find the value that would be in force after render() has applied
    // them all.
    for (auto it = settings.rbegin(); it != settings.rend(); ++it)
        if (it->first == parameter)
            return it->second;
    // The default is stored as 0 to 1, so it is converted back to the parameter's units. An
    // unknown name gives 0.
    PrismoraProcessor processor;
    if (auto* p = processor.getValueTreeState().getParameter (parameter))
        return p->convertFrom0to1 (p->getDefaultValue());
    return 0.0f;
}

measure::Channels ProcessorRig::render (const measure::Channels& input) const
{
    size_t unused = 0;
    // A Jump without a parameter name puts the jump at the total length, a position the render
    // loop does not reach.
    return render (input, Jump {}, unused);
}

measure::Channels ProcessorRig::render (const measure::Channels& input, const Jump& jump, size_t& jumpedAt) const
{
    PrismoraProcessor processor;
    processor.setNonRealtime (true);
    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // The first channel sets the length; a second one must be at least as long, since it is read
    // up to the same index.
    const size_t length = input.empty() ? 0 : input.front().size();
    // Whole blocks, so that a jump lands on a block boundary of the input too.
    const auto settle = ((size_t) std::lround (kSettleSeconds * rate) + (size_t) blockSize - 1) / (size_t) blockSize *
                        (size_t) blockSize;
    // At 48 kHz with blocks of 512, the 24000 samples of silence round up to 47 blocks, or 24064
    // samples.
    const size_t total = settle + length;
    const size_t block = (size_t) blockSize;
    // A jump asked for at sample 1000 with blocks of 512 moves to 1024, while 1024 itself stays.
    // One that lands at or past the end is not applied and leaves jumpedAt at 0.
    const size_t jumpSample = jump.parameter.isEmpty() ? total : settle + (jump.atSample + block - 1) / block * block;

    measure::Channels output (2, std::vector<float> (length, 0.0f));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    jumpedAt = 0;
    for (size_t position = 0; position < total;)
    {
        const int samples = (int) std::min<size_t> ((size_t) blockSize, total - position);
        if (position == jumpSample)
        {
            setParameter (processor, jump.parameter, jump.to);
            jumpedAt = position - settle;
        }
        // The last block may be shorter; the final flag lets the buffer shrink without allocating
        // again.
        buffer.setSize (2, samples, false, false, true);
        buffer.clear();
        // The silence stays in place until settle is reached, and a mono input leaves the right
        // channel silent.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                const size_t at = position + (size_t) i;
                if (at >= settle && ch < (int) input.size())
                    buffer.setSample (ch, i, input[(size_t) ch][at - settle]);
            }
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                // Dropping the settling stretch lines output sample 0 up with input sample 0. Any
                // delay inside the processor stays in the result.
                const size_t at = position + (size_t) i;
                if (at >= settle)
                    output[(size_t) ch][at - settle] = buffer.getSample (ch, i);
            }
        position += (size_t) samples;
    }
    processor.releaseResources();
    return output;
}
