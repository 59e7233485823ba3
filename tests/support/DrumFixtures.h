#pragma once

// Synthetic drum hits with a known true onset, and the measures of how a re-timing treats
// their attacks: the 10-90 % rise of the hit's envelope and the pre-echo before it. Shared by
// the tests and the re-timing benchmark, so both measure the same way.

#include "engine/dsp/MixedRadixFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace DrumFixtures
{
enum class Drum
{
    kick,
    snare
};

inline const char* name (Drum drum) { return drum == Drum::kick ? "kick" : "snare"; }

/** One hit starting at its true onset (sample 0): a raised-cosine attack (2.4 ms for the kick,
    2.7 ms for the snare: a 10-90 % rise of about 1.4 and 1.6 ms), then an exponential decay.
    The kick is a sine gliding from 150 Hz down to 50 Hz; the snare is noise over a 190 Hz
    body. */
inline std::vector<float> makeHit (Drum drum, double rate, int length)
{
    std::vector<float> hit ((std::size_t) length);
    std::mt19937 generator (drum == Drum::kick ? 3u : 5u);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const double attack = (drum == Drum::kick ? 0.0024 : 0.0027) * rate;
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double ramp = i < attack ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / attack) : 1.0;
        double x;
        if (drum == Drum::kick)
        {
            const double frequency = 50.0 + 100.0 * std::exp (-t / 0.03);
            phase += 2.0 * juce::MathConstants<double>::pi * frequency / rate;
            x = 0.8 * std::sin (phase) * std::exp (-t / 0.1);
        }
        else
        {
            x = 0.5 * noise (generator) * std::exp (-t / 0.05)
                + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * t) * std::exp (-t / 0.08);
        }
        hit[(std::size_t) i] = (float) (ramp * x);
    }
    return hit;
}

struct DrumLoop
{
    juce::AudioBuffer<float> audio;
    std::vector<int> onsets; // true onsets, in samples
};

/** A stereo loop of `length` samples with one drum hit every `spacing` samples from `first`
    on (the right channel 0.8 times the left), silence between the hits' tails. */
inline DrumLoop makeDrumLoop (Drum drum, double rate, int length, int first, int spacing)
{
    DrumLoop loop { juce::AudioBuffer<float> (2, length), {} };
    loop.audio.clear();
    const auto hit = makeHit (drum, rate, spacing);
    for (int onset = first; onset + spacing <= length; onset += spacing)
    {
        loop.onsets.push_back (onset);
        for (int i = 0; i < spacing; ++i)
        {
            loop.audio.setSample (0, onset + i, hit[(std::size_t) i]);
            loop.audio.setSample (1, onset + i, 0.8f * hit[(std::size_t) i]);
        }
    }
    return loop;
}

/** The envelope of x (taken as one cycle): the magnitude of its analytic signal, as an RMS
    over a centred 1 ms window so that noise does not make it flicker. */
inline std::vector<float> envelope (const float* x, int length, double rate)
{
    MixedRadixFft fft;
    fft.setSize ((unsigned) length);
    std::vector<std::complex<float>> in ((std::size_t) length), spectrum ((std::size_t) length), out ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        in[(std::size_t) i] = x[i];
    fft.forward (in.data(), spectrum.data());
    // Positive frequencies doubled, negative ones dropped.
    for (int k = 1; k < (length + 1) / 2; ++k)
        spectrum[(std::size_t) k] *= 2.0f;
    for (int k = length / 2 + 1; k < length; ++k)
        spectrum[(std::size_t) k] = 0.0f;
    fft.inverse (spectrum.data(), out.data());
    std::vector<double> power ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        power[(std::size_t) i] = std::norm (out[(std::size_t) i] / (float) length);
    const int half = std::max (1, (int) (0.0005 * rate));
    std::vector<float> smooth ((std::size_t) length);
    double sum = 0.0;
    for (int j = -half; j <= half; ++j)
        sum += power[(std::size_t) (((j % length) + length) % length)];
    for (int i = 0; i < length; ++i)
    {
        smooth[(std::size_t) i] = (float) std::sqrt (std::max (0.0, sum) / (2 * half + 1));
        sum += power[(std::size_t) ((i + half + 1) % length)] - power[(std::size_t) (((i - half) % length + length) % length)];
    }
    return smooth;
}

struct Attack
{
    double riseMs = 0.0;    // 10 % to 90 % of the hit's peak envelope
    double preEchoDb = 0.0; // the loudest 2 ms in the 50 ms before the 10 % point, against the hit's loudest 2 ms
    int start = 0;          // the 10 % point, in samples
};

/** The attack of the hit expected near `expected` in a signal x (a cycle) and its envelope:
    its peak within 60 ms after `expected` - 20 ms, the 10 % and 90 % points of the rise to it.
    The pre-echo is measured on the samples: the envelope of an analytic signal itself leaks
    ahead of a sudden start. */
inline Attack measureAttack (const float* x, const std::vector<float>& env, int expected, double rate)
{
    const int n = (int) env.size();
    auto wrap = [n] (int i) { return (std::size_t) (((i % n) + n) % n); };
    auto at = [&] (int i) { return env[wrap (i)]; };
    const int from = expected - (int) (0.02 * rate), to = expected + (int) (0.06 * rate);
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
        peak = std::max (peak, at (i));
    int t90 = from;
    while (at (t90) < 0.9f * peak)
        ++t90;
    int t10 = t90;
    while (t10 > from - (int) (0.05 * rate) && at (t10) >= 0.1f * peak)
        --t10;

    const int span = (int) (0.002 * rate), hop = span / 4;
    auto loudest = [&] (int first, int last) {
        double best = 0.0;
        for (int s = first; s + span <= last; s += hop)
        {
            double sum = 0.0;
            for (int i = s; i < s + span; ++i)
                sum += (double) x[wrap (i)] * x[wrap (i)];
            best = std::max (best, sum);
        }
        return best;
    };
    const double before = loudest (t10 - (int) (0.05 * rate), t10 - (int) (0.001 * rate));
    const double hit = loudest (t10, t10 + (int) (0.05 * rate));
    return { 1000.0 * (t90 - t10) / rate, 10.0 * std::log10 (std::max (1e-12, before) / std::max (1e-12, hit)), t10 };
}
} // namespace DrumFixtures
