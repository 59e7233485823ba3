#include "ui/TransportLights.h"

TransportLights::TransportLights (ActionOnBeat* source)
    : beatSource (source)
{
    if (beatSource != nullptr)
        beatSource->addListener (this);
    circle.setInterceptsMouseClicks (false, false);
    // Dark until the first beat: the glow lies over the transport button's face.
    addChildComponent (circle);
    setInterceptsMouseClicks (false, false);
}

TransportLights::~TransportLights()
{
    if (beatSource != nullptr)
        beatSource->removeListener (this);
    // A fade still running holds only a weak reference, but nothing should animate a circle
    // that is on its way out.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&circle, false);
}

void TransportLights::resized()
{
    circle.setBounds (0, 0, getWidth(), getHeight());
}

void TransportLights::onBeat (int)
{
    juce::Desktop::getInstance().getAnimator().fadeIn (&circle, fadeInMs);

    // Every beat schedules its own fade-out; one whose light is gone does nothing.
    juce::Timer::callAfterDelay (fadeOutDelayMs, [safe = juce::Component::SafePointer<juce::Component> (&circle)]
    {
        if (auto* c = safe.getComponent())
            juce::Desktop::getInstance().getAnimator().fadeOut (c, fadeOutMs);
    });
}

void TransportLights::ColouredCircle::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto r = (float) juce::roundToInt ((float) w * 0.25f);
    g.setGradientFill (juce::ColourGradient (colour, (float) (w / 2), (float) (h / 2),
                                             juce::Colour (0x00ffffffu), r, r, true));
    g.fillRect (0, 0, w, h);
}
