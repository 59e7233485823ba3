#pragma once

// What the benchmarks share: a realistic input, a loop unlike it, the timing helpers, loopers set
// up in each transport state, and a measurement that runs the yardstick (a bare copy of the same
// stereo block) interleaved with the thing measured, batch by batch, so that both see the same
// load on a shared machine.

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/Looper.h"
#include "support/TestSignals.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

namespace blockbench
{
using common::rate;
constexpr int blockSize = 512; // the host block of the benchmarks that play at one size
constexpr int loopLength = 384000; // 4 bars at 120 BPM and 48 kHz

/** Two seconds of music-like input: a different tone in each channel, a little noise and a soft
    hit every 250 ms. Nothing cancels in a mono mix, so whatever runs on one always has work. */
inline const juce::AudioBuffer<float>& input()
{
    static const auto signal = [] {
        const int length = static_cast<int> (rate * 2.0);
        juce::AudioBuffer<float> b (2, length);
        juce::uint32 noise = 1u;
        auto next = [&noise] {
            noise = noise * 1664525u + 1013904223u;
            return static_cast<float> (noise >> 8) / 8388608.0f - 1.0f;
        };
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double sinceHit = std::fmod (t, 0.25);
            const auto hit = static_cast<float> (0.4 * std::exp (-sinceHit / 0.02));
            const double twoPi = juce::MathConstants<double>::twoPi;
            b.setSample (0, i, static_cast<float> (0.3 * std::sin (twoPi * 220.0 * t)) + 0.01f * next() + hit * next());
            b.setSample (1, i, static_cast<float> (0.3 * std::sin (twoPi * 277.2 * t)) + 0.01f * next() + hit * next());
        }
        return b;
    }();
    return signal;
}

/** Hands out consecutive blocks of the input, wrapping at its end. */
struct Feed
{
    int position = 0;

    void next (juce::AudioBuffer<float>& block) noexcept
    {
        const auto& source = input();
        const int n = block.getNumSamples();
        if (position + n > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, n);
        position += n;
    }
};

enum class Activity
{
    playing,
    overdub,
    overdubBackward,
    recording, // a first loop, up to 16 bars; started again from scratch when it ends
};

inline void setParameter (Looper& looper, const char* id, float value)
{
    auto* p = looper.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** Starts the activity on a prepared looper; its first block runs it. */
inline void start (Looper& looper, Activity activity)
{
    auto& transport = looper.looperProc.transportManager;
    if (activity == Activity::recording)
    {
        looper.looperProc.clear();
        transport.armRecording (false);
        return;
    }

    juce::AudioBuffer<float> loop (2, loopLength);
    for (int i = 0; i < loopLength; i += input().getNumSamples())
        for (int c = 0; c < 2; ++c)
            loop.copyFrom (c, i, input(), c, 0, juce::jmin (input().getNumSamples(), loopLength - i));
    looper.looperProc.loopBufferHistory.replaceHistory (std::move (loop), rate);
    if (activity == Activity::playing)
        transport.togglePlay (true);
    else
        transport.armRecording (true);
}

inline bool isStillDoing (Looper& looper, Activity activity)
{
    const auto state = looper.looperProc.transportManager.getState();
    if (activity == Activity::playing)
        return state == TransportState::Playing;
    return state == TransportState::Recording && (activity != Activity::recording || looper.looperProc.loopBufferHistory.isEmpty());
}

inline std::unique_ptr<Looper> makeLooper (Activity activity, int blockSize)
{
    auto looper = std::make_unique<Looper>();
    looper->prepareToPlay (rate, blockSize);
    setParameter (*looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    setParameter (*looper, "fb", 0.9f);
    setParameter (*looper, TransportManager::reverseParamID, activity == Activity::overdubBackward ? 1.0f : 0.0f);
    setParameter (*looper, LoopLengthManager::paramID, LoopLengthManager::Whole16_BARS);
    start (*looper, activity);
    return looper;
}

using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** A C major chord over quiet noise, different in each channel: nothing like the input. */
inline juce::AudioBuffer<float> chordLoop (int length)
{
    juce::AudioBuffer<float> loop (2, length);
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int c = 0; c < 2; ++c)
    {
        auto* x = loop.getWritePointer (c);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double chord = std::sin (2.0 * M_PI * 261.63 * t) + std::sin (2.0 * M_PI * 329.63 * t + c) + std::sin (2.0 * M_PI * 392.0 * t);
            x[i] = (float) (0.2 * chord) + noise (generator);
        }
    }
    return loop;
}

inline double nanoseconds (Clock::duration d)
{
    return static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (d).count());
}

/** One batch of bare copies of consecutive input blocks, then the same copies each followed by
    process (block): the two batches' times in nanoseconds. */
template <typename Process>
std::pair<double, double> timeCopyAndProcess (juce::AudioBuffer<float>& block, Feed& copyFeed, Feed& feed, int batch, Process&& process)
{
    const auto t0 = Clock::now();
    for (int k = 0; k < batch; ++k)
    {
        copyFeed.next (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int k = 0; k < batch; ++k)
    {
        feed.next (block);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    return { nanoseconds (t1 - t0), nanoseconds (t2 - t1) };
}

/** Each iteration times a batch of bare copies of consecutive input blocks, then a batch of the
    same copies each followed by process (block). The reported time is one processed block;
    the counters give both per-block times and their ratio ("x_copy"). */
template <typename Process, typename BetweenBatches>
void measureAgainstCopy (benchmark::State& state, int blockSize, Process&& process, BetweenBatches&& betweenBatches)
{
    constexpr int batch = 32;
    juce::AudioBuffer<float> block (2, blockSize);
    Feed copyFeed, feed;
    double copyTotal = 0.0, blockTotal = 0.0;

    for (auto _ : state)
    {
        const auto [copyNs, blockNs] = timeCopyAndProcess (block, copyFeed, feed, batch, process);
        copyTotal += copyNs;
        blockTotal += blockNs;
        state.SetIterationTime (blockNs * 1.0e-9 / batch);
        betweenBatches();
    }

    const auto blocks = static_cast<double> (state.iterations()) * batch;
    state.counters["copy_ns"] = copyTotal / blocks;
    state.counters["block_ns"] = blockTotal / blocks;
    state.counters["x_copy"] = copyTotal > 0.0 ? blockTotal / copyTotal : 0.0;
    state.SetItemsProcessed (static_cast<int64_t> (blocks) * blockSize);
}
} // namespace blockbench
