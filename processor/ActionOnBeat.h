#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>

/**
    Tells listeners on the message thread that a new beat began, and which beat of the bar it
    is. The audio thread only stores the beat (setPosition); a 100 ms timer announces it. At most
    one announcement per tick, carrying the latest beat; a backward jump is stored silently.
*/
class ActionOnBeat : public juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;

        /** beatInBar: 1 to the numerator on ppq 1, n + 1, ...; ppq 0 gives the numerator, and
            positions before 1 - numerator give 0 or negative values. */
        virtual void onBeat (int beatInBar) = 0;
    };

    ActionOnBeat();
    ~ActionOnBeat() override;

    /** Audio thread: three atomic stores, nothing else. */
    void setPosition (const juce::AudioPlayHead::CurrentPositionInfo& position) noexcept;

    /** Message thread. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void timerCallback() override;

    /** floor(ppq) as an int; positions outside the int range give the most negative int. */
    static int beatOf (double ppq) noexcept;

    /** ((beat + n - 1) remainder n) + 1, the remainder truncating toward zero. */
    static int beatInBar (int beat, int numerator) noexcept;

    static constexpr int timerIntervalMs = 100;

private:
    juce::ListenerList<Listener> listeners;
    std::atomic<bool> newBeat { false };
    std::atomic<int> lastBeat { 0 };
    std::atomic<int> numerator { 4 };

    JUCE_DECLARE_NON_COPYABLE (ActionOnBeat)
};
