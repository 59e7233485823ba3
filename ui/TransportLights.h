#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/ActionOnBeat.h"

/**
    The transport button's beat light: a white glow that fades in on every beat the processor
    announces and fades out again 200 ms later. Message thread only.
*/
class TransportLights : public juce::Component,
                        public ActionOnBeat::Listener
{
public:
    static constexpr int fadeInMs = 200;
    static constexpr int fadeOutDelayMs = 200;
    static constexpr int fadeOutMs = 90;

    explicit TransportLights (ActionOnBeat* beatSource);
    ~TransportLights() override;

    void resized() override;
    void onBeat (int beatInBar) override;

    juce::Component& getCircle() noexcept { return circle; }

    /** A radial glow, opaque in the middle. */
    struct ColouredCircle : juce::Component
    {
        void paint (juce::Graphics& g) override;
        juce::Colour colour { 0xffffffff };
    };

private:
    ActionOnBeat* beatSource;
    ColouredCircle circle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportLights)
};
