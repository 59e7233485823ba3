#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kit
{
/**
    A strip that shows the name and tooltip of whatever the mouse is over.

    Every 123 ms (message thread) it looks at the component under the main mouse source.
    When that is a tooltip client, no mouse button is held, this process is in the
    foreground and no modal component blocks it, the strip records the component's tooltip
    and name (the parent's name when the component has none but does have a tooltip) and
    marks itself showing; with nothing under the mouse it stops showing. It repaints only
    when something changed. The recorded strings are swapped under a short spin lock so
    that a paint on another thread reads a consistent pair.
*/
class TooltipComponent : public juce::Component,
                         private juce::Timer
{
public:
    enum ColourIds
    {
        backgroundColourId = 0, // default transparent black
        textColourId = 1,       // default 0xffd3d3d3
        nameColourId = 2        // default white
    };

    static constexpr int pollIntervalMs = 123;

    TooltipComponent();
    ~TooltipComponent() override;

    /** Draws "name: tip" in the name and text colours while showing. */
    void paint (juce::Graphics& g) override;

    bool isShowingTip() const noexcept { return showing.load(); }
    juce::String getTipName() const;
    juce::String getTipText() const;

    /** One poll of the component under the mouse; the timer calls this. */
    void updateFromMouse();

    /** Records a component's name and tooltip as a poll would (null: nothing under the mouse). */
    void updateFor (juce::Component* componentUnderMouse);

protected:
    /** Whether this process owns the foreground window; tips are only taken while it does. */
    virtual bool isProcessInForeground() const { return juce::Process::isForegroundProcess(); }

private:
    void timerCallback() override { updateFromMouse(); }

    mutable juce::SpinLock tipLock;
    juce::String tipName, tipText;
    std::atomic<bool> showing { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TooltipComponent)
};
} // namespace kit
