#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/**
    The short fades at a loop's ends (15 ms at the loop's rate), which keep a loop's join from
    clicking: both edges when a loop is committed or a scramble makes a new join, the end alone
    when halving cuts into the loop. A loop too short for three fades gets none. Never allocates:
    the audio thread fades a first loop that ends on it.
*/
class LoopEdgeFades
{
public:
    using Layer = juce::AudioBuffer<float>;

    /** sampleRate: the loop's rate, as its owner keeps it. */
    explicit LoopEdgeFades (const std::atomic<double>& sampleRate) noexcept : rate (sampleRate) {}

    /** Fades in the first and out the last fade of [0, length). */
    void applyEdgeFades (Layer& layer, int length) const noexcept;

    /** applyEdgeFades, the same gains, on a layer that another thread may be reading as it is
        faded (the audio thread's own layer, which the waveform view reads): every sample is
        stored whole (see SharedSamples). */
    void applyEdgeFadesShared (Layer& layer, int length) const noexcept;
    /** 15 ms in samples, or 0 when a loop of this length is too short for edge fades. */
    int edgeFadeSamples (int length) const noexcept;
    /** Fades out the last fade of [0, length). */
    void applyEndFade (Layer& layer, int length) const noexcept;
    /** Whether the samples from `cut` on begin like the layer's own start (one fade's length). */
    bool continuesLikeItsStart (const Layer& layer, int cut) const noexcept;

private:
    double getSampleRate() const noexcept { return rate.load(); }

    const std::atomic<double>& rate;
};
