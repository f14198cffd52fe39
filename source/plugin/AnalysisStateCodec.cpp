/*
 * Turns an analysis result into a compressed text property of a state node and back again. Writing
 * packs the fields into one flat binary record; reading undoes each layer in turn and checks sizes
 * before it allocates or copies. Field order is the format: the two directions must list the same
 * fields in the same order, as nothing in the record names them. Values are range-checked last,
 * once the whole record has been read, and any failure yields no result rather than a partial one.
 */
#include "plugin/AnalysisStateCodec.h"

#include "analysis/AnalysisMode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier kVersionProperty { "version" };
const juce::Identifier kDataProperty { "data" };
constexpr juce::uint32 kMagic = 0x4e415250; // "PRAN"

void writeFloats (juce::OutputStream& out, const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out.writeFloat (values[i]);
}

// Walks a block from front to back; each read returns false when the bytes run out, so calls can
// be chained with || and stop at the first failure. It refers to the block without copying, so the
// block must outlive it.
class Reader
{
public:
    explicit Reader (const juce::MemoryBlock& block) : data (block) {}

    bool readUint32 (juce::uint32& value)
    {
        if (!has (4))
            return false;
        value = juce::ByteOrder::littleEndianInt (bytes() + position);
        position += 4;
        return true;
    }

    bool readFloat (float& value)
    {
        juce::uint32 bits = 0;
        if (!readUint32 (bits))
            return false;
        // Copying the bits avoids reading the integer through a float pointer, which the language
        // does not allow.
        std::memcpy (&value, &bits, sizeof (value));
        // NaN and infinity count as failed reads, so later range checks deal with finite numbers.
        return std::isfinite (value);
    }

    bool readFloats (float* values, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (!readFloat (values[i]))
                return false;
        return true;
    }

    bool readDouble (double& value)
    {
        if (!has (8))
            return false;
        const auto bits = juce::ByteOrder::littleEndianInt64 (bytes() + position);
        position += 8;
        std::memcpy (&value, &bits, sizeof (value));
        return std::isfinite (value);
    }

    bool readByte (juce::uint8& value)
    {
        if (!has (1))
            return false;
        value = bytes()[position++];
        return true;
    }

    bool atEnd() const noexcept { return position == data.getSize(); }

private:
    const juce::uint8* bytes() const noexcept { return static_cast<const juce::uint8*> (data.getData()); }
    // position never passes the size, so this subtraction cannot wrap; comparing position + count
    // instead could overflow.
    bool has (size_t count) const noexcept { return data.getSize() - position >= count; }

    const juce::MemoryBlock& data;
    size_t position = 0;
};

// Rounding in the stages can land a hair outside a bound they aim for.
constexpr float kSlack = 1.0e-3f;

// With the slack, 1.0005 still passes for a limit of 1 and 1.002 does not.
bool within (float value, float low, float high) noexcept { return value >= low - kSlack && value <= high + kSlack; }

template <size_t size> bool allWithin (const std::array<float, size>& values, float low, float high) noexcept
{
    return std::all_of (values.begin(), values.end(), [=] (float v) { return within (v, low, high); });
}

// Rows of unit length and at right angles to each other, as the topology stage builds them.
bool hasOrthonormalRows (const std::array<float, 64>& m) noexcept
{
    constexpr int n = ImageAnalysisResult::kNumLines;
    for (int a = 0; a < n; ++a)
        for (int b = a; b < n; ++b)
        {
            // Each pair of rows is visited once, as the product is symmetric. A row with itself
            // must give 1 and two different rows 0, within 0.01. Such a matrix keeps the energy it
            // is fed, so feedback through it neither grows nor dies by itself.
            double dot = 0.0;
            for (int c = 0; c < n; ++c)
                dot += (double) m[(size_t) (a * n + c)] * (double) m[(size_t) (b * n + c)];
            if (std::abs (dot - (a == b ? 1.0 : 0.0)) > 1.0e-2)
                return false;
        }
    return true;
}

// A saved record is used only when every field lies where an analysis can put it: the audio path
// scales some of them by 100 and feeds others back into the network, so a state edited by hand
// could otherwise blast or silence the output.
bool isWithinAnalysisRanges (const ImageAnalysisResult& r) noexcept
{
    using R = ImageAnalysisResult;
    const float unitFields[] = { r.brightness, r.diffusion,        r.hfDamping,   r.lfDamping,     r.modDepth,
                                 r.modRate,    r.earlyReflections, r.stereoWidth, r.shimmerAmount, r.roomSize };
    for (float v : unitFields)
        if (!within (v, 0.0f, 1.0f))
            return false;

    if (!allWithin (r.featureVector, 0.0f, 1.0f) || !allWithin (r.lineGains, R::kMinLineGain, R::kMaxLineGain) ||
        !allWithin (r.delayTimesMs, R::kMinDelayMs, R::kMaxDelayMs) || !allWithin (r.feedbackMatrix, -1.0f, 1.0f))
        return false;

    // Right angles are demanded only when the matrix is flagged as present; its entries have
    // passed the range check above either way.
    if (r.hasFeedbackMatrix && !hasOrthonormalRows (r.feedbackMatrix))
        return false;

    // An empty response passes, since there is no sample to fail.
    return std::all_of (r.impulseResponse.begin(), r.impulseResponse.end(),
                        [] (float v) { return within (v, -R::kMaxResponsePeak, R::kMaxResponsePeak); });
}
} // namespace

// Writes whatever it is given without checking it; a result not marked valid is encoded too, but
// decode turns it down.
juce::ValueTree AnalysisStateCodec::encode (const ImageAnalysisResult& r)
{
    juce::MemoryOutputStream raw;
    raw.writeInt ((int) kMagic);
    // decode unpacks these by position, so a reordering here must be repeated in its scalars[0] to
    // scalars[9].
    const float scalars[] = { r.brightness, r.diffusion,        r.hfDamping,   r.lfDamping,     r.modDepth,
                              r.modRate,    r.earlyReflections, r.stereoWidth, r.shimmerAmount, r.roomSize };
    writeFloats (raw, scalars, std::size (scalars));
    writeFloats (raw, r.lineGains.data(), r.lineGains.size());
    writeFloats (raw, r.featureVector.data(), r.featureVector.size());
    writeFloats (raw, r.delayTimesMs.data(), r.delayTimesMs.size());
    writeFloats (raw, r.feedbackMatrix.data(), r.feedbackMatrix.size());
    raw.writeByte (r.hasFeedbackMatrix ? 1 : 0);
    raw.writeDouble (r.impulseResponseSampleRate);
    raw.writeInt (r.mode);
    raw.writeByte (r.valid ? 1 : 0);
    // The count goes before the samples so that the reader can check it before making room for
    // them.
    raw.writeInt ((int) r.impulseResponse.size());
    writeFloats (raw, r.impulseResponse.data(), r.impulseResponse.size());

    juce::MemoryOutputStream compressed;
    {
        // The inner scope matters: the compressor writes its last bytes when it is destroyed, and
        // the text below must be made from the complete stream.
        juce::GZIPCompressorOutputStream zip (compressed, 9);
        zip.write (raw.getData(), raw.getDataSize());
    }

    juce::ValueTree node (kNodeType);
    node.setProperty (kVersionProperty, kFormatVersion, nullptr);
    node.setProperty (kDataProperty, compressed.getMemoryBlock().toBase64Encoding(), nullptr);
    return node;
}

// Returns a result only if the node's type and version, the text, the compressed data and the
// fields all pass; the order runs from cheap checks on the text to the full range check.
std::optional<ImageAnalysisResult> AnalysisStateCodec::decode (const juce::ValueTree& node)
{
    // Compared as text: reading a hostile number as an int is not safe in the framework.
    if (!node.hasType (kNodeType) || node.getProperty (kVersionProperty).toString() != juce::String (kFormatVersion))
        return std::nullopt;

    const auto* encoded = node.getPropertyPointer (kDataProperty);
    if (encoded == nullptr || !encoded->isString())
        return std::nullopt;
    // The length is limited before any decoding, which bounds the work the later steps can be made
    // to do.
    const auto text = encoded->toString();
    if (text.isEmpty() || text.length() > kMaxEncodedCharacters)
        return std::nullopt;

    // The framework's form is "<byte count>.<data>", and it allocates the count it reads unchecked.
    const int dot = text.indexOfChar ('.');
    const auto count = text.substring (0, dot);
    // A missing dot gives -1 and a leading one 0, and both are refused. At most 8 digits means at
    // most 99999999, which fits an int, so the comparison with the limit cannot be fooled by
    // overflow.
    if (dot <= 0 || dot > 8 || !count.containsOnly ("0123456789") || count.getIntValue() > kMaxEncodedCharacters)
        return std::nullopt;

    juce::MemoryBlock compressed;
    if (!compressed.fromBase64Encoding (text) || compressed.isEmpty())
        return std::nullopt;

    // Bounded inflation: a record can never be larger than the longest response allowed.
    constexpr size_t kMaxRawBytes = 4 * 1024 + (size_t) kMaxResponseSamples * 4;
    // The stream reads straight from compressed instead of a copy, so that block has to stay alive
    // and unchanged while unzip is in use.
    juce::MemoryInputStream compressedStream (compressed, false);
    juce::GZIPDecompressorInputStream unzip (compressedStream);
    juce::MemoryBlock raw;
    char chunk[16384];
    for (;;)
    {
        // The end of the data and a failed read both end the loop; a record cut short is then
        // caught when the reader runs out of bytes.
        const int got = unzip.read (chunk, (int) sizeof (chunk));
        if (got <= 0)
            break;
        // Tested before appending, so raw never grows past the limit however far the data would
        // inflate.
        if (raw.getSize() + (size_t) got > kMaxRawBytes)
            return std::nullopt;
        raw.append (chunk, (size_t) got);
    }

    Reader in (raw);
    ImageAnalysisResult r;
    juce::uint32 magic = 0, length = 0, mode = 0;
    juce::uint8 hasMatrix = 0, valid = 0;
    float scalars[10] {};

    // The chain reads in the order encode writes. The length is tested here, before the resize
    // below, so a false count cannot cause a huge allocation.
    if (!in.readUint32 (magic) || magic != kMagic || !in.readFloats (scalars, std::size (scalars)) ||
        !in.readFloats (r.lineGains.data(), r.lineGains.size()) ||
        !in.readFloats (r.featureVector.data(), r.featureVector.size()) ||
        !in.readFloats (r.delayTimesMs.data(), r.delayTimesMs.size()) ||
        !in.readFloats (r.feedbackMatrix.data(), r.feedbackMatrix.size()) || !in.readByte (hasMatrix) ||
        !in.readDouble (r.impulseResponseSampleRate) || !in.readUint32 (mode) || !in.readByte (valid) ||
        !in.readUint32 (length) || length > kMaxResponseSamples)
        return std::nullopt;

    r.impulseResponse.resize (length);
    // Leftover bytes are refused as well, so the record must be exactly as long as its own count
    // says.
    if (!in.readFloats (r.impulseResponse.data(), length) || !in.atEnd())
        return std::nullopt;

    // The mode is read unsigned, so a negative one turns into a huge number and fails the upper
    // limit. Flags other than 0 and 1 are refused rather than taken as true.
    if (hasMatrix > 1 || valid > 1 || mode >= (juce::uint32) AnalysisModes::kCount ||
        r.impulseResponseSampleRate < 1000.0 || r.impulseResponseSampleRate > 768000.0)
        return std::nullopt;

    std::tie (r.brightness, r.diffusion, r.hfDamping, r.lfDamping, r.modDepth) =
        std::tie (scalars[0], scalars[1], scalars[2], scalars[3], scalars[4]);
    std::tie (r.modRate, r.earlyReflections, r.stereoWidth, r.shimmerAmount, r.roomSize) =
        std::tie (scalars[5], scalars[6], scalars[7], scalars[8], scalars[9]);
    r.hasFeedbackMatrix = hasMatrix == 1;
    r.valid = valid == 1;
    r.mode = (int32_t) mode;
    // This comes after the scalars and flags are copied into r, because the range check reads them
    // from there.
    if (!r.valid || !isWithinAnalysisRanges (r))
        return std::nullopt;
    return r;
}
