#pragma once

#include "pedal/HardwareConnector.h"
#include "processor/ActionOnBeat.h"

/**
    Sends the beat blink to every open pedal output on each beat of the beat notifier it
    follows (the first registered looper's). Message thread, like the notifier's timer.
*/
class HardwareTempoBlink : public ActionOnBeat::Listener
{
public:
    HardwareTempoBlink() = default;
    ~HardwareTempoBlink() override;

    /** Blinks beat (1 up to the bar's numerator). Beats below 1 (a pre-roll) or above 127 send
        nothing: a value byte of 0x80 or more would break the message on the wire. */
    void onBeat (int beatInBar) override;

    /** Leaves the followed notifier, if any, and follows t (null: none). */
    void setBeatTrigger (ActionOnBeat* t);
    ActionOnBeat* getBeatTrigger() const noexcept { return beatTrigger; }

    static constexpr int highestBeat = 127;

private:
    ActionOnBeat* beatTrigger = nullptr;
    juce::SharedResourcePointer<HardwareConnector> connector;

    JUCE_DECLARE_NON_COPYABLE (HardwareTempoBlink)
};
