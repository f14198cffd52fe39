/*
 * Draws the picture panel from its public fields and takes in dropped picture files. The fields
 * act as a snapshot: the editor's timer stores image, result, progress and mode, then asks for a
 * repaint, and paint() derives all geometry from the current size. Layers build up in a fixed
 * order: background, picture or hint, diagram, progress veil, drag highlight, frame. A drop goes
 * the other way, out through onImageDropped, and its picture appears once the editor has copied it
 * back into the image field.
 */
#include "ui/ImageDisplayComponent.h"

#include "ui/PrismoraLookAndFeel.h"

#include <cmath>

namespace
{
using Palette = PrismoraLookAndFeel;

// Analysis values are 0..1 by contract; anything outside is clamped rather than trusted.
juce::Colour withAlphaClamped (juce::uint32 argb, float alpha)
{
    // NaN fails both comparisons below and so stays fully transparent instead of reaching
    // roundToInt. The result replaces the alpha already in argb: 0.75 gives 191.
    juce::uint8 byte = 0;
    if (alpha >= 1.0f)
        byte = 255;
    else if (alpha > 0.0f)
        byte = (juce::uint8) juce::roundToInt (alpha * 255.0f);
    return juce::Colour (argb).withAlpha (byte);
}
} // namespace

// JUCE finds the target of a file drag by hit testing, so while clicks are off the panel gets no
// drops either.
ImageDisplayComponent::ImageDisplayComponent()
{
    // The editor turns clicks back on when it installs the panel.
    setInterceptsMouseClicks (false, false);
}

// Nothing to lay out: there are no child components, and paint() reads the size afresh.
void ImageDisplayComponent::resized() {}

void ImageDisplayComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour (juce::Colour (Palette::kBackground));
    g.fillRect (0.0f, 0.0f, w, h);

    if (!image.isValid())
    {
        g.setColour (juce::Colour (Palette::kDimText));
        g.setFont (Palette::makeFont (12.0f));
        g.drawFittedText ("Drop an image here\nor use  Load Image", getLocalBounds(), juce::Justification::centred, 2);
    }
    else
    {
        // drawImage uses the context's current opacity, so it is set here rather than inherited
        // from the colour chosen above.
        g.setOpacity (1.0f);
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);

        // A result can be valid without a picture, as in a session restored after its file has
        // gone; the hint then shows alone.
        if (analysisResult.valid)
            paintOverlay (g, w, h);
    }

    // Both the idle value -1 and a finished 1.0 fall outside this range. The test stands apart
    // from the picture check, so the veil also covers the hint.
    if (analysisProgress >= 0.0f && analysisProgress < 1.0f)
        paintProgressVeil (g, w, h);

    if (isDragOver)
    {
        g.setColour (juce::Colour (0x1f7fb5b5));
        g.fillRect (0.0f, 0.0f, w, h);
        g.setColour (juce::Colour (Palette::kAccent));
        g.drawRect (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 1.0f);
    }

    // Drawn last so that neither the veil nor the drag tint dims the frame.
    g.setColour (juce::Colour (Palette::kRule));
    g.drawRect (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 1.0f);
}

void ImageDisplayComponent::paintOverlay (juce::Graphics& g, float w, float h) const
{
    // The editor sets displayMode from the mode of the shown result once there is one, so the
    // diagram may differ from the lit mode button. An unknown mode draws nothing.
    switch (displayMode)
    {
        case 0:
            paintChromatic (g, w, h);
            break;
        case 1:
            paintStructural (g, w, h);
            break;
        case 2:
            paintSpectral (g, w, h);
            break;
        case 3:
            paintTextural (g, w, h);
            break;
        default:
            break;
    }
}

void ImageDisplayComponent::paintChromatic (juce::Graphics& g, float w, float h) const
{
    // A bell of 32 bars along the bottom edge, peaking at the picture's brightness.
    const float barWidth = w / 32.0f;
    const float maxHeight = 0.22f * h;
    g.setColour (juce::Colour (0x807fb5b5));

    for (int i = 0; i < 32; ++i)
    {
        // Distance from the peak, scaled so the bell spans the panel. At brightness 0.5, bar 0 has
        // t = -1.5 and reaches about 0.32 of maxHeight, while bars 15 and 16 are almost full
        // height.
        const float t = 3.0f * ((float) i / 31.0f - analysisResult.brightness);
        const float barHeight = maxHeight * std::exp (-0.5f * t * t);
        g.fillRect ((float) i * barWidth + 1.0f, h - barHeight, barWidth - 2.0f, barHeight);
    }
}

void ImageDisplayComponent::paintStructural (juce::Graphics& g, float w, float h) const
{
    // A room circle sized by roomSize, with one spoke per delay line, clockwise from the top.
    const juce::Point<float> centre (w / 2.0f, h / 2.0f);
    // The shorter side keeps the circle inside the panel: 400 x 200 with roomSize 0.5 gives 0.35 *
    // 200 * 0.5 = 35.
    const float radius = 0.35f * juce::jmin (w, h) * analysisResult.roomSize;

    g.setColour (juce::Colour (0x597fb5b5));
    g.drawEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius, 1.0f);

    g.setColour (juce::Colour (0x8cc07060));
    for (int k = 0; k < ImageAnalysisResult::kNumLines; ++k)
    {
        // A gain of 1 reaches halfway to the circle, so spokes scale with the room as well as with
        // their gain.
        const float length = analysisResult.lineGains[(size_t) k] * radius / 2.0f;
        const float angle = juce::degreesToRadians (45.0f * (float) k);
        // Screen y grows downwards, hence the negated cosine: k = 0 points up and k = 2, at 90
        // degrees, points right.
        const juce::Point<float> tip = centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * length;
        g.drawLine (juce::Line<float> (centre, tip), 1.0f);
    }
}

void ImageDisplayComponent::paintSpectral (juce::Graphics& g, float w, float h) const
{
    // Low and high damping as fading meters, modulation depth as a meter's length.
    const float meterWidth = juce::jmax (w - 24.0f, 0.0f);
    // Three meters 7 high at a pitch of 9 take 25 pixels, which leaves 6 below the last.
    const float top = h - 31.0f;

    // More damping means a fainter meter: 0.25 draws at alpha 0.75, and 1 makes it vanish.
    g.setColour (withAlphaClamped (0xffc07060, 1.0f - analysisResult.lfDamping));
    g.fillRect (12.0f, top, meterWidth, 7.0f);

    g.setColour (withAlphaClamped (0xff7fb5b5, 1.0f - analysisResult.hfDamping));
    g.fillRect (12.0f, top + 9.0f, meterWidth, 7.0f);

    g.setColour (juce::Colour (0x807fb5b5));
    g.fillRect (12.0f, top + 18.0f, juce::jmax (meterWidth * analysisResult.modDepth, 0.0f), 7.0f);
}

void ImageDisplayComponent::paintTextural (juce::Graphics& g, float w, float h) const
{
    // An 8 x 8 grid of block cells in the top-right corner, darker towards the top left.
    const float size = 0.22f * juce::jmin (w, h);
    const float cell = size / 8.0f;
    const float left = w - size - 10.0f;

    for (int i = 0; i < 8; ++i)
    {
        for (int k = 0; k < 8; ++k)
        {
            // i + k runs from 0 to 14, so alpha climbs from 0.15 at the top left to 0.70 at the
            // bottom right.
            g.setColour (withAlphaClamped (0xff7fb5b5, 0.15f + 0.55f * (float) (i + k) / 14.0f));
            g.fillRect (left + 1.0f + (float) k * cell, 11.0f + (float) i * cell, cell - 2.0f, cell - 2.0f);
        }
    }

    g.setColour (juce::Colour (0x597fb5b5));
    g.drawRect (left, 10.0f, size, size, 1.0f);
}

void ImageDisplayComponent::paintProgressVeil (juce::Graphics& g, float w, float h) const
{
    g.setColour (juce::Colour (0xb2000000));
    g.fillRect (0.0f, 0.0f, w, h);

    // Starting at 0.44 and 0.12 high, the track is centred vertically; 24 pixels stay free on each
    // side until the width clamps to zero.
    const juce::Rectangle<float> track (24.0f, 0.44f * h, juce::jmax (w - 48.0f, 0.0f), juce::jmax (0.12f * h, 0.0f));
    g.setColour (juce::Colour (Palette::kPanel));
    g.fillRoundedRectangle (track, 3.0f);

    g.setColour (juce::Colour (Palette::kAccent));
    // At progress 0.25 a track 400 wide is filled for 100.
    g.fillRoundedRectangle (track.withWidth (juce::jmax (analysisProgress * track.getWidth(), 0.0f)), 3.0f);

    const juce::Rectangle<int> caption (24, juce::roundToInt (0.44f * h) - 20, juce::roundToInt (track.getWidth()),
                                        juce::roundToInt (track.getHeight()));
    g.setColour (juce::Colour (Palette::kPrimaryText));
    g.setFont (Palette::makeFont (11.0f));
    g.drawFittedText ("Analysing...", caption, juce::Justification::centred, 1);
}

//==============================================================================
bool ImageDisplayComponent::hasAcceptedExtension (const juce::String& path)
{
    // Only the name matters here; the contents are the decoder's business.
    const auto extension = juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase();
    // The dot is part of the extension, so "photo.PNG" arrives as ".png" and a name without one
    // matches nothing. The editor's file chooser repeats these five types in its own filter;
    // change both together.
    for (const char* accepted : { ".png", ".jpg", ".jpeg", ".bmp", ".gif" })
        if (extension == accepted)
            return true;
    return false;
}

bool ImageDisplayComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One accepted name is enough for a mixed selection; filesDropped() sorts out the rest.
    for (const auto& path : files)
        if (hasAcceptedExtension (path))
            return true;
    return false;
}

void ImageDisplayComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    isDragOver = true;
    repaint();
}

void ImageDisplayComponent::fileDragExit (const juce::StringArray&)
{
    isDragOver = false;
    repaint();
}

void ImageDisplayComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // JUCE may send no fileDragExit after a drop, so the highlight has to be cleared here too.
    isDragOver = false;
    repaint();

    for (const auto& path : files)
    {
        if (hasAcceptedExtension (path))
        {
            // getChildFile returns an absolute path unchanged and resolves a relative one against
            // the working directory.
            if (onImageDropped)
                onImageDropped (juce::File::getCurrentWorkingDirectory().getChildFile (path));
            // The first accepted file wins: of notes.txt, a.png and b.jpg, just a.png is passed
            // on.
            return;
        }
    }
}
