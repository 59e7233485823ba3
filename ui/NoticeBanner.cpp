/*
 * Draws a rounded text banner and keeps it placed over its parent. When the parent changes, the
 * component listener moves from the old parent to the new one and the bounds are recomputed. Each
 * resize of the parent recomputes them again through boundsWithin. The parent is watched through a
 * SafePointer, which reads null once that parent is deleted.
 */
#include "ui/NoticeBanner.h"

NoticeBanner::NoticeBanner()
{
    setName ("Notice");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

NoticeBanner::~NoticeBanner()
{
    // A parent that was already deleted reads null here, so no listener is removed from it.
    if (auto* p = watchedParent.getComponent())
        p->removeComponentListener (this);
}

void NoticeBanner::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

juce::Rectangle<int> NoticeBanner::boundsWithin (juce::Rectangle<int> area)
{
    // The editor's design is 2200 x 1275: the top bar ends at 125, the waveform band at 531.
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();
    // For a 1000 x 1000 area at the origin this gives x 80, y 140, width 840 and height 250; the
    // area's position then shifts it into the parent.
    return juce::Rectangle<float> (w * 0.08f, h * 0.14f, w * 0.84f, h * 0.25f).toNearestInt() + area.getPosition();
}

void NoticeBanner::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (backgroundColour));
    // The corner radius grows with the height but stops at 12 pixels.
    g.fillRoundedRectangle (area, juce::jmin (area.getHeight() * 0.12f, 12.0f));

    g.setColour (juce::Colour (textColour));
    g.setFont (juce::Font (juce::jmax (12.0f, area.getHeight() * 0.2f)));
    const auto margin = juce::roundToInt (area.getHeight() * 0.12f);
    // The side margins are twice the top and bottom ones, and the text may wrap onto up to three
    // lines.
    g.drawFittedText (text, getLocalBounds().reduced (margin * 2, margin), juce::Justification::centred, 3, 0.8f);
}

void NoticeBanner::mouseUp (const juce::MouseEvent& e)
{
    // A click counts only when a handler is set and the mouse is released inside the banner
    // without a drag.
    if (onClick && ! e.mouseWasDraggedSinceMouseDown() && getLocalBounds().contains (e.getPosition()))
        onClick();
}

void NoticeBanner::parentHierarchyChanged()
{
    if (getParentComponent() == watchedParent.getComponent())
        return;
    if (auto* p = watchedParent.getComponent())
        p->removeComponentListener (this);
    // A removed banner has no parent, so nothing is watched until it is added again.
    watchedParent = getParentComponent();
    if (auto* p = watchedParent.getComponent())
        p->addComponentListener (this);
    followParent();
}

void NoticeBanner::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A move alone leaves the parent's size unchanged, so the banner's placement within it still
    // holds.
    if (wasResized)
        followParent();
}

void NoticeBanner::followParent()
{
    if (auto* p = getParentComponent())
        setBounds (boundsWithin (p->getLocalBounds()));
}
