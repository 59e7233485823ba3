/*
 * Draws two status icons for the top bar. One follows the shared pedal connector's rescans and
 * repaints only when the pedal's connected state flips. The other follows Link and repaints
 * through the message thread. Both draw their current icon centred in their bounds, and draw
 * nothing when there is no icon.
 */
#include "ui/ConnectionIndicators.h"

#include "ui/ResourceDrawables.h"

namespace
{
void drawIcon (juce::Graphics& g, const juce::Drawable* icon, juce::Rectangle<int> bounds)
{
    if (icon != nullptr)
        icon->drawWithin (g, bounds.toFloat(), juce::RectanglePlacement::centred, 1.0f);
}
} // namespace

//==============================================================================
HardwareConnectionComponent::HardwareConnectionComponent()
    : disconnectedIcon (createDrawableFromResource ("kw_connect_svg")),
      connectedIcon (createDrawableFromResource ("kw_connect_svg"))
{
    // Both icons come from the same resource; recolouring grey to green in one of them makes the
    // only difference between the two.
    if (connectedIcon != nullptr)
        connectedIcon->replaceColour (juce::Colour (greyColour), juce::Colour (greenColour));
    // Seeding the shown state here means the first rescan repaints only if the state has changed
    // since construction.
    shownConnected = isPedalConnected();
    connector->addListener (this);
}

HardwareConnectionComponent::~HardwareConnectionComponent()
{
    connector->removeListener (this);
}

bool HardwareConnectionComponent::isPedalConnected() const noexcept
{
    return ! connector->pedalInputs.empty() && ! connector->pedalOutputs.empty();
}

const juce::Drawable* HardwareConnectionComponent::getShownIcon() const noexcept
{
    return isPedalConnected() ? connectedIcon.get() : disconnectedIcon.get();
}

void HardwareConnectionComponent::paint (juce::Graphics& g)
{
    drawIcon (g, getShownIcon(), getLocalBounds());
}

void HardwareConnectionComponent::devicesRescanned()
{
    const bool connected = isPedalConnected();
    if (connected == shownConnected)
        return;
    shownConnected = connected;
    ++repaintsAsked;
    repaint();
}

//==============================================================================
LinkConnectionComponent::LinkConnectionComponent()
    : noPeerIcon (createDrawableFromResource ("link_disabled_svg")),
      peerIcon (createDrawableFromResource ("link_enabled_svg"))
{
    // The posted repaint lambdas capture this safe pointer instead of this, so one that runs after
    // the component is deleted does nothing.
    safeThis = this;
    link->addListener (this);
    linkSwitched = link->linkEnabledChanged.connect ([this] (bool) { repaint(); });
}

LinkConnectionComponent::~LinkConnectionComponent()
{
    // Once this returns no Link thread is inside linkStateChanged; a repaint it posted finds
    // the component gone through its safe pointer.
    link->removeListener (this);
}

const juce::Drawable* LinkConnectionComponent::getShownIcon() const noexcept
{
    // While Link is off the null icon makes drawIcon draw nothing, so the indicator is blank.
    if (! link->isLinkEnabled())
        return nullptr;
    return link->isLinkActive() ? peerIcon.get() : noPeerIcon.get();
}

void LinkConnectionComponent::paint (juce::Graphics& g)
{
    drawIcon (g, getShownIcon(), getLocalBounds());
}

void LinkConnectionComponent::linkStateChanged()
{
    ++postedRepaints;
    juce::MessageManager::callAsync ([safe = safeThis]
    {
        if (auto* indicator = safe.getComponent())
            indicator->repaint();
    });
}
