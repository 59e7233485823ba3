#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/**
    The hold of a waiting overdub's passes. An overdub that begins before the layer it is to write
    has been handed over (a first loop that the audio thread ended, whose working copy the
    history's worker is still making) records into this hold, prepared ahead, instead of losing
    its passes; the layer takes them when it is handed over, before the overdub writes it.

    Samples go into one buffer, one run of the loop per pass (a pass that goes on where the last
    one ended extends its run). The audio thread fills it while the hold is open; it marks each
    pass as busy while it is inside, so that whoever closes the hold knows when it may read it.
*/
class OverdubHold
{
public:
    using Layer = juce::AudioBuffer<float>;

    /** Sizes the hold (message thread, before audio starts). */
    void prepare (int channels, int samples);

    /** Opens an empty hold for an overdub that begins to wait (the thread that begins it). */
    void open() noexcept;
    /** Closes the hold: later passes are refused. The audio thread, between passes, may read it
        at once; any other thread reads it only after closeAndWait. */
    void close() noexcept { holdOpen = false; }
    /** Closes the hold and waits while a pass is inside it (a few samples' copy). */
    void closeAndWait() noexcept;

    /** Audio thread: the offset in getHeldWrites() at which a pass of count samples at position
        in the loop goes, filled with the loop's samples as the pass finds them (the layer's,
        under what earlier passes of the wait wrote), or -1 when the hold is closed or full, or
        refuse is set; every offset given is followed by endHeldWrite once the pass has mixed its
        input in. */
    int beginHeldWrite (const Layer& layer, int position, int count, bool refuse) noexcept;
    void endHeldWrite() noexcept;
    juce::AudioBuffer<float>& getHeldWrites() noexcept { return held; }

    /** Writes the held passes into the layer, in the order they were recorded, and empties the
        hold; true when there were any. Only with the hold closed and no pass inside. */
    bool copyHeldWrites (Layer& layer) noexcept;

    static constexpr int maxHeldRuns = 64;

private:
    struct HeldRun
    {
        int position = 0, count = 0, offset = 0;
    };
    // Samples in `held` from 0 to the end of the last run, one run of the loop per pass.
    juce::AudioBuffer<float> held;
    std::array<HeldRun, maxHeldRuns> heldRuns;
    HeldRun heldPass; // the pass between beginHeldWrite and endHeldWrite (audio thread)
    std::atomic<int> heldRunCount { 0 };
    std::atomic<bool> holdOpen { false };
    std::atomic<bool> heldBusy { false };
};
