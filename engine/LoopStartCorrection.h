#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/**
    The rotation a retroactive start leaves pending for the first loop's commit. A negative
    offset rotates the finished loop left (its first |offset| samples move to its end); a
    positive one rotates it right (its last offset samples move to its front); 0 = nothing.

    The offset is written on the audio thread and consumed by the commit on either thread.
*/
class LoopStartCorrection
{
public:
    /** Grows the scratch to at least that many samples, one channel (message thread). */
    void ensureSize (int samples);

    void setOffset (int samples) noexcept { offset.store (samples, std::memory_order_relaxed); }
    int getOffset() const noexcept { return offset.load (std::memory_order_relaxed); }

    /** Drops a pending rotation: a clear or a new preparation must not pass one on. */
    void reset() noexcept { setOffset (0); }

    /** Rotates every channel of the layer by the pending offset and clears it; returns the
        rotation applied (0 when nothing was pending or the offset was not shorter than the
        layer). Allocates nothing. */
    int apply (juce::AudioBuffer<float>& layer) noexcept;

    /** Takes the pending offset for a loop of length samples and clears it: the rotation to
        apply, 0 when nothing was pending or the offset was not shorter than the loop. */
    int take (int length) noexcept;

    /** Rotates every channel of the layer by k as apply does, without the scratch. Touches every
        sample: for a worker, never for the audio thread with a loop of any length. */
    static void rotate (juce::AudioBuffer<float>& layer, int k) noexcept;

private:
    juce::AudioBuffer<float> scratch;
    std::atomic<int> offset { 0 };
};
