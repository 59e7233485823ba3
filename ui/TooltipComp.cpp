/*
 * Draws the current tip in an embedded typeface as an optional coloured name followed by the text.
 * A tip forced through showTooltip takes precedence over the one the base class reports. The
 * forced strings sit behind a spin lock and the forced flag is atomic, and the show and hide calls
 * repaint under the message-manager lock, so these calls are not tied to the message thread.
 */
#include "ui/TooltipComp.h"

#include "resources/EmbeddedResources.h"

TooltipComp::TooltipComp()
    : typeface (juce::Typeface::createSystemTypefaceFor (EmbeddedResources::DINRegular_ttf,
                                                         (size_t) EmbeddedResources::DINRegular_ttfSize))
{
    setName ("Tooltip");
}

TooltipComp::~TooltipComp() = default;

void TooltipComp::showTooltip (const juce::String& name, const juce::String& text)
{
    forced = true;
    {
        const juce::SpinLock::ScopedLockType lock (forcedLock);
        forcedName = name;
        forcedText = text;
    }
    repaintFromAnyThread();
}

void TooltipComp::hideTooltip()
{
    forced = false;
    {
        const juce::SpinLock::ScopedLockType lock (forcedLock);
        forcedName = {};
        forcedText = {};
    }
    repaintFromAnyThread();
}

void TooltipComp::repaintFromAnyThread()
{
    // On the message thread the lock is gained at once. On another thread it waits for it, and if
    // the lock is not gained, no repaint happens.
    const juce::MessageManagerLock lock (juce::Thread::getCurrentThread());
    if (lock.lockWasGained())
        repaint();
}

std::pair<juce::String, juce::String> TooltipComp::getShownTip() const
{
    if (forced.load())
    {
        const juce::SpinLock::ScopedLockType lock (forcedLock);
        return { forcedName, forcedText };
    }
    if (isShowingTip())
        return { getTipName(), getTipText() };
    return {};
}

void TooltipComp::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));
    if (! isShowingTip() && ! forced.load())
        return;

    // The text area is inset 5 pixels on each side, and jmax keeps its size from going negative on
    // tiny components.
    auto area = juce::Rectangle<int> (5, 0, juce::jmax (getWidth() - 10, 0), juce::jmax (getHeight(), 0));
    // The text height is 70% of the component's height.
    const auto font = juce::Font (typeface).withHeight ((float) getHeight() * 0.7f);
    g.setFont (font);

    const auto [name, text] = getShownTip();
    const bool both = name.isNotEmpty() && text.isNotEmpty();
    const auto namePart = both ? name + ": " : name;

    // The name, with ": ", is drawn in nameColour only when both name and text are present.
    if (both)
    {
        g.setColour (juce::Colour (nameColour));
        g.drawFittedText (namePart, area, juce::Justification::centredLeft, 1);
    }

    // The measured width is rounded up and clamped to the area, then removed, so the text starts
    // just after the name part.
    const auto nameWidth = (int) std::ceil (font.getStringWidthFloat (namePart));
    area.removeFromLeft (juce::jmin (nameWidth, area.getWidth()));
    g.setColour (findColour (textColourId));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}
