// The waveform view's 55 ms refresh while a first loop of 1, 5 and 10 minutes (stereo, 48 kHz,
// noise in both channels) is being recorded, and its paint. Per tick the view averages only the
// samples recorded since the last tick into its mono cache ("growing"); "whole_rebuild" is the
// rebuild of the whole cache on every length change; the baseline is a bare copy of the tick's
// new stereo samples. A growing refresh should cost the same whatever the loop's length.
// The engine's history holds at most 310 s, so the cache is driven here from a layer directly.
#include <benchmark/benchmark.h>

#include "support/TestSignals.h"
#include "ui/WaveformCache.h"

#include <chrono>
#include <map>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;
using common::rate;
constexpr int tickSamples = (int) (rate * 0.055); // recorded between two ticks

const juce::AudioBuffer<float>& loopOfMinutes (int minutes)
{
    static std::map<int, std::unique_ptr<juce::AudioBuffer<float>>> loops;
    auto& loop = loops[minutes];
    if (loop == nullptr)
    {
        loops.clear(); // one long loop in memory at a time
        const int n = (int) (rate * 60.0 * minutes);
        auto fresh = std::make_unique<juce::AudioBuffer<float>> (2, n);
        for (int c = 0; c < 2; ++c)
        {
            const auto noise = whiteNoise (1 << 16, 11u + (unsigned) c);
            for (int i = 0; i < n; i += 1 << 16)
                fresh->copyFrom (c, i, noise.data(), std::min (1 << 16, n - i));
        }
        loops[minutes] = std::move (fresh);
        return *loops[minutes];
    }
    return *loop;
}

/** Ticks of a first loop growing over its last minute (the cache starts a minute short of the
    whole loop and goes back there, untimed, when the loop is full). */
void growing (benchmark::State& state)
{
    const auto& loop = loopOfMinutes ((int) state.range (0));
    const int n = loop.getNumSamples();
    const int from = n - (int) (rate * 60.0) + 1;
    WaveformCache cache;
    cache.rebuild (loop, from);

    for (auto _ : state)
    {
        if (cache.size() + tickSamples > n)
        {
            cache.resize (from);
            cache.update (loop, 0, from);
        }
        const auto start = Clock::now();
        const int old = cache.size();
        cache.resize (old + tickSamples);
        cache.update (loop, old, tickSamples);
        benchmark::ClobberMemory();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
}

void wholeRebuild (benchmark::State& state)
{
    const auto& loop = loopOfMinutes ((int) state.range (0));
    WaveformCache cache;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        cache.rebuild (loop, loop.getNumSamples());
        benchmark::ClobberMemory();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
}

void baselineCopy (benchmark::State& state)
{
    const auto& loop = loopOfMinutes ((int) state.range (0));
    juce::AudioBuffer<float> out (2, tickSamples);
    int at = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, 0, loop, c, at, tickSamples);
        benchmark::ClobberMemory();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        at = at + 2 * tickSamples < loop.getNumSamples() ? at + tickSamples : 0;
    }
}

/** One frame of the envelope at the editor's default size. */
void paint (benchmark::State& state)
{
    const auto& loop = loopOfMinutes ((int) state.range (0));
    WaveformCache cache;
    cache.rebuild (loop, loop.getNumSamples());
    juce::Image image (juce::Image::ARGB, 953, 229, true);
    for (auto _ : state)
    {
        const auto start = Clock::now();
        juce::Graphics g (image);
        g.setColour (juce::Colours::green);
        cache.draw (g, image.getBounds());
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
}
} // namespace

BENCHMARK (baselineCopy)->Name ("WaveformRefresh/baseline_copy")->Arg (1)->Arg (5)->Arg (10)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (growing)->Name ("WaveformRefresh/growing")->Arg (1)->Arg (5)->Arg (10)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeRebuild)->Name ("WaveformRefresh/whole_rebuild")->Arg (1)->Arg (5)->Arg (10)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (10);
BENCHMARK (paint)->Name ("WaveformPaint/paint")->Arg (1)->Arg (5)->Arg (10)->UseManualTime()->Unit (benchmark::kMicrosecond);
