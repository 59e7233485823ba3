#pragma once

#include "engine/ParameterHelpers.h"

class LoopBufferHistory;
class TransportManager;

/**
    A first loop's fixed length in bars, or FREE: sets the history's maximum length from
    "loop_length", the tempo and the time signature, and re-sizes the empty recording buffer when
    they change. A loop that exists keeps its length; a first recording under way keeps the
    buffer it started with.

    Threads: the tempo and meter arrive on the audio thread in every block, and a host may
    automate "loop_length" from its audio thread. The length reaches the history at once, on
    the calling thread, so that a first recording that starts in the block of a tempo change
    takes the new length; re-sizing the empty recording buffer is a large allocation, which the
    history's worker does (see LoopBufferHistory::setMaxLength).
*/
class LoopLengthManager : private juce::AudioProcessorValueTreeState::Listener
{
public:
    enum LoopLengthMode { FREE, Whole1_BAR, Whole2_BARS, Whole4_BARS, Whole8_BARS, Whole16_BARS };

    static constexpr const char* paramID = "loop_length";

    LoopLengthManager (LoopBufferHistory& history, TransportManager& transport, juce::AudioProcessorValueTreeState& parameters);
    ~LoopLengthManager() override;

    static juce::StringArray getChoices();
    static void addParameters (ParameterList& params);

    /** Audio thread, every block: stores and applies a tempo or meter that differs from the
        stored one. A tempo that is not a positive finite number counts as 120 BPM and a
        numerator below 1 as 4. */
    void setTempoAndMeter (double bpm, int beatsPerBar) noexcept;

    /** Sets the history's maximum length for the current mode, tempo and meter; an empty
        history that is not recording gets a recording buffer of that length. Any thread. */
    void updateLoopLength() noexcept;

    double getTempo() const noexcept { return tempo.load (std::memory_order_relaxed); }
    int getBeatsPerBar() const noexcept { return beatsPerBar.load (std::memory_order_relaxed); }
    int getMode() const noexcept { return mode.load (std::memory_order_relaxed); }

    /** The fixed length for a mode: beatsPerBar x 60 / bpm x bars seconds; -1 for FREE and 10
        for an unknown mode. Kept within the longest layer the history makes (310 s). */
    static double lengthSeconds (int mode, double bpm, int beatsPerBar) noexcept;

    static constexpr double longestLengthSeconds = 310.0;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    LoopBufferHistory* history;
    TransportManager* transport;
    std::atomic<int> mode { FREE };
    std::atomic<double> tempo { 120.0 };
    std::atomic<int> beatsPerBar { 4 };
    juce::AudioProcessorValueTreeState& parameters;


    JUCE_DECLARE_NON_COPYABLE (LoopLengthManager)
};
