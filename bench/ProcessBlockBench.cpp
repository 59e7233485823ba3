// The processor's cost per block against a bare copy of the same block, measured interleaved:
// one looper playing, overdubbing forward and backward, and recording a first loop; and many
// loopers overdubbing in one process, as a host with many instances runs them.
#include <benchmark/benchmark.h>

#include "BlockBench.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
using namespace blockbench;

double threadCpuNanoseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e9 * static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec);
}

void oneLooper (benchmark::State& state, Activity activity)
{
    const int blockSize = static_cast<int> (state.range (0));
    // Scoped, not static: JUCE must shut down before the program's static destructors run.
    const juce::ScopedJuceInitialiser_GUI juce;
    auto looper = makeLooper (activity, blockSize);
    juce::MidiBuffer midi;
    measureAgainstCopy (
        state, blockSize, [&] (juce::AudioBuffer<float>& block) { looper->processBlock (block, midi); },
        [&] {
            if (! isStillDoing (*looper, activity))
                start (*looper, activity);
        });
    if (! isStillDoing (*looper, activity))
        state.SkipWithError ("the looper left the activity measured");
}

/** N loopers overdubbing their own 4-bar loops, 48 kHz, blocks of 64: the time of one round (a
    block through every looper) and its share of the 1333 us that 64 samples last. */
void manyLoopers (benchmark::State& state)
{
    constexpr int blockSize = 64;
    constexpr double periodMicroseconds = 1.0e6 * blockSize / rate;
    const int count = static_cast<int> (state.range (0));
    const juce::ScopedJuceInitialiser_GUI juce;

    std::vector<std::unique_ptr<Looper>> loopers;
    std::vector<juce::AudioBuffer<float>> blocks;
    std::vector<Feed> feeds;
    for (int i = 0; i < count; ++i)
    {
        loopers.push_back (makeLooper (Activity::overdub, blockSize));
        blocks.emplace_back (2, blockSize);
        // Each looper hears another part of the input.
        feeds.push_back (Feed { (i * 1031 * blockSize) % (input().getNumSamples() - blockSize) });
    }
    juce::MidiBuffer midi;
    auto round = [&] {
        for (int i = 0; i < count; ++i)
            feeds[(size_t) i].next (blocks[(size_t) i]);
        const auto t0 = Clock::now();
        const auto cpu0 = threadCpuNanoseconds();
        for (int i = 0; i < count; ++i)
            loopers[(size_t) i]->processBlock (blocks[(size_t) i], midi);
        return std::pair { nanoseconds (Clock::now() - t0), threadCpuNanoseconds() - cpu0 };
    };
    for (int i = 0; i < 50; ++i)
        round();

    // Wall time is what a host's deadline sees; the thread's CPU time leaves out the moments
    // when other processes on a shared machine took the core.
    std::vector<double> wall, cpu;
    wall.reserve (1 << 20);
    cpu.reserve (1 << 20);
    for (auto _ : state)
    {
        const auto [ns, cpuNs] = round();
        state.SetIterationTime (ns * 1.0e-9);
        if (wall.size() < wall.capacity())
        {
            wall.push_back (ns * 1.0e-3);
            cpu.push_back (cpuNs * 1.0e-3);
        }
    }

    for (auto& looper : loopers)
        if (! isStillDoing (*looper, Activity::overdub))
            state.SkipWithError ("a looper stopped overdubbing");

    auto at = [] (std::vector<double>& v, double q) {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min (v.size() - 1, static_cast<size_t> (q * (double) v.size()))];
    };
    const double median = at (wall, 0.5), p99 = at (wall, 0.99), cpuMedian = at (cpu, 0.5), cpuP99 = at (cpu, 0.99);
    state.counters["us_median"] = median;
    state.counters["pct_median"] = 100.0 * median / periodMicroseconds;
    state.counters["pct_p99"] = 100.0 * p99 / periodMicroseconds;
    state.counters["pct_cpu_median"] = 100.0 * cpuMedian / periodMicroseconds;
    state.counters["pct_cpu_p99"] = 100.0 * cpuP99 / periodMicroseconds;
    state.counters["us_per_looper"] = median / count;
}
} // namespace

BENCHMARK_CAPTURE (oneLooper, playing, Activity::playing)->Name ("ProcessBlock/playing")->Arg (64)->Arg (128)->Arg (512)->UseManualTime();
BENCHMARK_CAPTURE (oneLooper, overdub, Activity::overdub)->Name ("ProcessBlock/overdub")->Arg (64)->Arg (128)->Arg (512)->UseManualTime();
BENCHMARK_CAPTURE (oneLooper, overdub_backward, Activity::overdubBackward)->Name ("ProcessBlock/overdub_backward")->Arg (64)->Arg (128)->Arg (512)->UseManualTime();
BENCHMARK_CAPTURE (oneLooper, recording, Activity::recording)->Name ("ProcessBlock/recording")->Arg (64)->Arg (128)->Arg (512)->UseManualTime();
BENCHMARK (manyLoopers)->Name ("ManyLoopers/overdub_48k_64")->Arg (1)->Arg (32)->Arg (128)->UseManualTime()->Unit (benchmark::kMicrosecond);
