#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <vector>

/** Constants that many test files use at file scope. The test program compiles its files in
    batches, where a file's anonymous namespace is its batch's: a file takes these with a
    using-declaration there rather than defining its own. */
namespace common
{
constexpr double rate = 48000.0; // the sample rate most tests run at
constexpr double pi = juce::MathConstants<double>::pi;
} // namespace common

/**
    An input whose every sample is exactly representable: a ramp of k / 4096 that repeats
    every 4096 samples, counted from the start of the signal; the right channel is the
    negative of the left.
*/
struct RampSignal
{
    static constexpr int period = 4096;

    static float at (long long sampleIndex) noexcept
    {
        return static_cast<float> (sampleIndex % period) / static_cast<float> (period);
    }

    /** Fills a stereo block whose first sample has the given index. */
    static void fill (juce::AudioBuffer<float>& buffer, long long firstIndex)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = at (firstIndex + i);
            buffer.setSample (0, i, x);
            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, -x);
        }
    }
};

/** n values spread evenly over [-1, 1) from a seeded generator: one seed, one signal. */
inline std::vector<float> whiteNoise (std::size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> samples (n);
    for (auto& value : samples)
        value = distribution (generator);
    return samples;
}
