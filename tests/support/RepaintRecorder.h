#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Collects what a component and its children ask to have repainted, as a window would, without a
// window: installed as the component's cached image, which every repaint below it reaches. The
// component must be visible. Message thread only.
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    // Installs a recorder on the component, which owns it from then on.
    static RepaintRecorder& installOn (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder (component);
        component.setCachedComponentImage (recorder);
        recorder->take(); // installing repaints the component
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++requests;
        dirty.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++requests;
        dirty.add (area);
        return true;
    }
    void releaseResources() override {}

    // What was asked for since the last call, in the component's coordinates; forgets it.
    juce::RectangleList<int> take()
    {
        auto taken = dirty;
        dirty.clear();
        requests = 0;
        return taken;
    }

    int requests = 0;
    juce::RectangleList<int> dirty;

private:
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}

    juce::Component& owner;
};
