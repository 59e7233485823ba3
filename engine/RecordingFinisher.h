#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class LooperProc;

/**
    Decides where a first loop ends and commits finished recordings.

    A fixed "loop_length" runs to the end of its buffer; a free loop stopped with a quantise
    division records on to the next multiple of the grid step, or, with retroactive starts on
    and a stop shortly after one of the loop's own grid points, is cut back to that point at
    once. A master first loop sets the tempo from its length.

    The loop's own grid counts from its first recorded sample, not from the host's position.
*/
class RecordingFinisher
{
public:
    RecordingFinisher (LooperProc& engine, juce::AudioProcessorValueTreeState& parameters);

    /** Message thread: the rate, and no grid point tracked yet. */
    void prepare (double sampleRate);

    /** A stop that is neither final nor master (message thread). */
    void finishRecording (bool wasEmpty, int playhead);

    /** A final or master stop (message thread, or the audio thread when a first loop ends at the
        end of its buffer). */
    void commitRecording (bool master, bool wasEmpty, int playhead);

    /** Per-block step: the look-back window for the retroactive cut. */
    void updateLookBackWindow (double bpm) noexcept;

    /** The engine, after each pass of n samples that left the playhead at playhead: tracks the
        samples since the loop's latest own grid point (audio thread). */
    void trackGrid (int n, int playhead) noexcept;

    /** Where a master loop's tempo goes. Returns true when it was taken (an active Link
        session), in which case the coming tempo change is the loop's own and must not re-time
        it. Without it (or when it returns false) the looper's tempo stays the host's, so the
        fresh loop is never re-timed against itself. */
    std::function<bool (double bpm)> publishMasterTempo;

    int getSamplesSinceGridPoint() const noexcept { return samplesSinceGridPoint.load (std::memory_order_relaxed); }
    int getLookBackWindow() const noexcept { return lookBackWindow.load (std::memory_order_relaxed); }
    int getLastBlockSize() const noexcept { return lastBlockSize.load (std::memory_order_relaxed); }

private:
    LooperProc* engine;
    double sampleRate = 0.0;
    std::atomic<int> samplesSinceGridPoint { 0 };
    std::atomic<int> lookBackWindow { 0 };
    std::atomic<int> lastBlockSize { 0 };
    // Where that grid point lies in the loop (it may lie inside the coming block).
    std::atomic<int> latestGridPoint { 0 };
    const std::atomic<float>* retroactive;
    const std::atomic<float>* loopLength;

    JUCE_DECLARE_NON_COPYABLE (RecordingFinisher)
};

/**
    The tempo at which a master loop of that many seconds is one bar of four quarter notes,
    doubled while below 60 BPM and halved while above 130 BPM. A length that is not a positive
    finite number gives 120 BPM.
*/
double tempoFromLoopLength (double seconds) noexcept;
