#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

/**
    The two ways a whole loop changes its duration: resampling (duration and pitch change
    together; best-quality sinc) and time-stretching (the pitch stays).

    Both treat the loop as a cycle: the stretcher and the converter are run in over the loop's
    end (the converter also runs on over its start), so the new loop joins its own end without
    a gap or a click, and its first sample is the original's first sample (the processing
    delay is taken out).

    A raised cancel flag ends the work early with false; so does a converter error (a ratio
    libsamplerate does not accept). The destination is then incomplete.
*/
namespace LoopRetiming
{
/** libsamplerate's range of ratios. */
constexpr double minimumRatio = 1.0 / 256.0;
constexpr double maximumRatio = 256.0;

/** Resamples one channel of length samples by ratio (output per input) into dest, which
    receives exactly outLength samples. */
bool resampleChannel (const float* loop, int length, double ratio, float* dest, int outLength,
                      const std::atomic<bool>* cancel = nullptr);

/** Every channel of source into dest (outLength samples each), by one converter for all the
    channels; a long loop in parts side by side on the worker pool when one is given (the
    calling thread takes part). */
bool resampleChannels (const juce::AudioBuffer<float>& source, int length, double ratio, juce::AudioBuffer<float>& dest,
                       int outLength, juce::ThreadPool* pool, const std::atomic<bool>* cancel = nullptr);

/** The loop's first length samples stretched to outLength samples by the spectral stretcher
    (window 0.1 s, interval 12.5 ms at sampleRate). dest gets source's channels and outLength
    samples.

    Sharp attacks (drum hits) are kept out of the stretcher's window: the loop is cut a little
    before each attack, each part is stretched on its own (side by side on the worker pool when
    one is given), and each attack is carried over as it is, at its own speed, where its part
    begins in the output; the stretched audio takes over behind it. A loop without attacks
    long enough for two parts of 4 s is cut into as many parts as the pool has threads, each
    run in over what comes before it, and the parts cross-fade over 50 ms where they join. */
bool stretch (const juce::AudioBuffer<float>& source, int length, int outLength, double sampleRate,
              juce::AudioBuffer<float>& dest, const std::atomic<bool>* cancel = nullptr, juce::ThreadPool* pool = nullptr);
} // namespace LoopRetiming
