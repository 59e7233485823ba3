#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A plain message laid over the editor's waveform band: for what the musician must know before
    playing, such as a standalone program that could open no audio device. Added to a parent, it
    keeps its place as the parent is resized; a click calls onClick (when set). Message thread.
*/
class NoticeBanner : public juce::Component,
                     private juce::ComponentListener
{
public:
    static constexpr juce::uint32 backgroundColour = 0xffb00020;
    static constexpr juce::uint32 textColour = 0xffffffff;

    NoticeBanner();
    ~NoticeBanner() override;

    void setText (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }

    std::function<void()> onClick;

    /** Where the banner lies in a parent of this size: across the waveform band, below the top
        bar, clear of the controls. */
    static juce::Rectangle<int> boundsWithin (juce::Rectangle<int> parentArea);

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void parentHierarchyChanged() override;

private:
    void componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized) override;
    void followParent();

    juce::String text;
    juce::Component::SafePointer<juce::Component> watchedParent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoticeBanner)
};
