#pragma once

#include "kit/TooltipComponent.h"

#include <atomic>

/**
    The editor's tooltip line along its bottom edge: the name of the control under the mouse
    in blue, a colon, and its tooltip in the text colour. A control can force a tip while the
    mouse is busy elsewhere (the feedback knob shows its value while dragged).
*/
class TooltipComp : public kit::TooltipComponent
{
public:
    static constexpr juce::uint32 nameColour = 0xff4facfe;

    TooltipComp();
    ~TooltipComp() override;

    void paint (juce::Graphics& g) override;

    /** Shows this pair instead of the hovered tip until hideTooltip(). Any thread. */
    void showTooltip (const juce::String& name, const juce::String& text);

    /** Drops the forced pair. Any thread. */
    void hideTooltip();

    bool isForced() const noexcept { return forced.load(); }

    /** The pair that paint() draws now: the forced one, else the hovered one; empty when nothing shows. */
    std::pair<juce::String, juce::String> getShownTip() const;

private:
    void repaintFromAnyThread();

    juce::Typeface::Ptr typeface;
    std::atomic<bool> forced { false };
    mutable juce::SpinLock forcedLock;
    juce::String forcedName, forcedText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TooltipComp)
};
