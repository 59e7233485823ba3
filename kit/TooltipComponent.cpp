/*
 * A strip whose own timer, started at construction, polls the component under the mouse (none for
 * a touch source) and passes it to updateFor. updateFor swaps any new name and text into the pair
 * under tipLock and repaints only on a change. paint reads the pair back through the locked
 * getters.
 */
#include "kit/TooltipComponent.h"

namespace kit
{
TooltipComponent::TooltipComponent()
{
    setColour (backgroundColourId, juce::Colours::transparentBlack);
    setColour (textColourId, juce::Colour (0xffd3d3d3));
    setColour (nameColourId, juce::Colours::white);
    // Clicks pass through to the components underneath.
    setInterceptsMouseClicks (false, false);
    startTimer (pollIntervalMs);
}

TooltipComponent::~TooltipComponent()
{
    stopTimer();
}

juce::String TooltipComponent::getTipName() const
{
    const juce::SpinLock::ScopedLockType lock (tipLock);
    return tipName;
}

juce::String TooltipComponent::getTipText() const
{
    const juce::SpinLock::ScopedLockType lock (tipLock);
    return tipText;
}

void TooltipComponent::updateFromMouse()
{
    const auto mouseSource = juce::Desktop::getInstance().getMainMouseSource();
    // A touch source has no hover, so it counts as nothing under the mouse and hides the tip.
    updateFor (mouseSource.isTouch() ? nullptr : mouseSource.getComponentUnderMouse());
}

void TooltipComponent::updateFor (juce::Component* comp)
{
    if (comp == nullptr)
    {
        // exchange repaints only on the switch from showing to hidden.
        if (showing.exchange (false))
            repaint();
        return;
    }

    auto* client = dynamic_cast<juce::TooltipClient*> (comp);
    // These cases return without touching the state, so the previous tip stays on screen.
    if (client == nullptr
        || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        || ! isProcessInForeground()
        || comp->isCurrentlyBlockedByAnotherModalComponent())
        return;

    auto newText = client->getTooltip();
    auto newName = comp->getName();
    if (newName.isEmpty() && newText.isNotEmpty())
        if (auto* parent = comp->getParentComponent())
            newName = parent->getName();

    // Becoming visible counts as a change even when the strings are unchanged.
    bool changed = ! showing.exchange (true);
    {
        const juce::SpinLock::ScopedLockType lock (tipLock);
        if (newName != tipName || newText != tipText)
        {
            // The old strings end up in the locals and are freed only after the lock is released.
            tipName.swapWith (newName);
            tipText.swapWith (newText);
            changed = true;
        }
    }

    if (changed)
        repaint();
}

void TooltipComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));
    if (! isShowingTip())
        return;

    const auto name = getTipName();
    const auto text = getTipText();
    if (name.isEmpty() && text.isEmpty())
        return;

    auto area = getLocalBounds().reduced (4, 0);
    const auto font = juce::Font ((float) getHeight() * 0.6f);
    g.setFont (font);

    if (name.isNotEmpty())
    {
        const auto label = text.isNotEmpty() ? name + ": " : name;
        g.setColour (findColour (nameColourId));
        g.drawFittedText (label, area, juce::Justification::centredLeft, 1);
        // The text starts after the label's measured width, clamped to the area so the area never
        // becomes negative.
        area.removeFromLeft (juce::jmin (area.getWidth(), (int) std::ceil (font.getStringWidthFloat (label))));
    }

    g.setColour (findColour (textColourId));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}
} // namespace kit
