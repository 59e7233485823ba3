#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Loop samples that two threads touch at the same moment. The audio thread writes the layer it
    records into (an overdub's passes, and the edge fades it makes in place when it closes a
    first loop) while the waveform view reads that very layer on the message thread to draw it.
    Neither may wait for the other, and the audio thread never skips a write for a reader, so
    every such sample is stored and read whole, as a relaxed atomic access: a sample read while
    it is being written is its old value or its new one, and the dirty range brings the view
    back to it.

    Relaxed: nothing is ordered by these accesses. Which samples are final is said by the
    history's own atomics (the recorded length, the dirty range, the published layer).

    On the machines we build for, a relaxed store or load of a float is a plain move; only the
    loops around them lose their vector form.
*/
namespace SharedSamples
{
inline void store (float* sample, float value) noexcept
{
    __atomic_store (sample, &value, __ATOMIC_RELAXED);
}

inline float load (const float* sample) noexcept
{
    float value;
    __atomic_load (sample, &value, __ATOMIC_RELAXED);
    return value;
}

/** juce::AudioBuffer::applyGainRamp over [start, start + count) of every channel, sample for
    sample the same gains (the gain starts at startGain and adds the same step once per sample),
    through shared stores. */
inline void applyGainRamp (juce::AudioBuffer<float>& layer, int start, int count, float startGain, float endGain) noexcept
{
    if (count <= 0 || layer.hasBeenCleared()) // as the buffer's own: silence stays silent
        return;
    const auto increment = (endGain - startGain) / (float) count;
    for (int c = 0; c < layer.getNumChannels(); ++c)
    {
        float* d = layer.getWritePointer (c, start);
        float gain = startGain;
        for (int i = 0; i < count; ++i)
        {
            store (d + i, load (d + i) * gain);
            gain += increment;
        }
    }
}
} // namespace SharedSamples
