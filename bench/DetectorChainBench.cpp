// The transient detector's serial chain against a bare copy of the same stereo block, and
// against the processor's clock: how many cycles each sample of the chain costs, and how that
// compares with the whole block's budget. Each iteration runs a batch of copies, a batch of the
// thing measured and a batch of a dependent integer-add chain (one cycle per add), interleaved,
// so that all three see the same load and clock.
#include <benchmark/benchmark.h>

#include "BlockBench.h"

#include "engine/dsp/TransientDetector.h"

#include <cmath>
#include <vector>

namespace
{
using namespace blockbench;

constexpr int clockAdds = 4096;

/** A chain of clockAdds dependent integer additions: clockAdds cycles on any current core. */
[[gnu::noinline]] std::uint64_t clockChain (std::uint64_t x) noexcept
{
    for (int i = 0; i < clockAdds; i += 8)
    {
        // One add per instruction, each on the result of the one before.
        asm volatile ("add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
                      "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
                      : "+r"(x)
                      : "r"(std::uint64_t { 1 }));
    }
    return x;
}

template <typename Process>
void measureChain (benchmark::State& state, Process&& process)
{
    constexpr int batch = 32;
    const int blockSize = static_cast<int> (state.range (0));
    juce::AudioBuffer<float> block (2, blockSize);
    Feed copyFeed, feed;
    double copyTotal = 0.0, chainTotal = 0.0, clockTotal = 0.0;
    std::uint64_t sink = 0;

    for (auto _ : state)
    {
        const auto [copyNs, chainNs] = timeCopyAndProcess (block, copyFeed, feed, batch, process);
        const auto t0 = Clock::now();
        sink = clockChain (sink);
        const double clockNs = nanoseconds (Clock::now() - t0);

        copyTotal += copyNs;
        chainTotal += chainNs;
        clockTotal += clockNs;
        state.SetIterationTime (chainNs * 1.0e-9 / batch);
    }
    benchmark::DoNotOptimize (sink);

    const auto blocks = static_cast<double> (state.iterations()) * batch;
    const double cyclesPerNs = clockTotal > 0.0 ? static_cast<double> (state.iterations()) * clockAdds / clockTotal : 0.0;
    state.counters["copy_ns"] = copyTotal / blocks;
    state.counters["x_copy"] = copyTotal > 0.0 ? chainTotal / copyTotal : 0.0;
    state.counters["GHz"] = cyclesPerNs;
    state.counters["copy_cycles"] = cyclesPerNs * copyTotal / blocks;
    state.counters["cycles_per_sample"] = cyclesPerNs * chainTotal / (blocks * blockSize);
    state.SetItemsProcessed (static_cast<int64_t> (blocks) * blockSize);
}

/** The detector's rise chain on the block's two channels, as the detector runs it. */
void riseChain (benchmark::State& state)
{
    TransientDetector::RiseChain chain;
    chain.prepare (rate);
    std::vector<float> rise (static_cast<size_t> (state.range (0)));
    measureChain (state, [&] (const juce::AudioBuffer<float>& block) {
        chain.run (block.getReadPointer (0), block.getReadPointer (1), 0.5f, rise.data(), block.getNumSamples());
    });
}

/** The whole detector: the chain and the onset test over its rises. */
void wholeDetector (benchmark::State& state)
{
    TransientDetector detector;
    detector.prepare (rate, static_cast<int> (state.range (0)));
    measureChain (state, [&] (const juce::AudioBuffer<float>& block) { benchmark::DoNotOptimize (detector.process (block)); });
}

/** One envelope follower alone: three dependent operations per sample (subtract, multiply, add,
    each rounded), the least that any form of the chain keeping its arithmetic must wait for. */
void oneFollower (benchmark::State& state)
{
    auto follower = kit::LevelDetector::makeFollower (rate, 0.5f, 100.0f);
    measureChain (state, [&] (juce::AudioBuffer<float>& block) {
        const float* in = block.getReadPointer (0);
        float* out = block.getWritePointer (1);
        auto f = follower;
        for (int i = 0; i < block.getNumSamples(); ++i)
            out[i] = f.process (std::abs (in[i]));
        follower = f;
    });
}

/** The same follower rewritten as y := (1 - c) y + c x: two dependent operations per sample,
    but other bits in the last place, which the onset test's comparisons would see. */
void twoOperationFollower (benchmark::State& state)
{
    const auto f0 = kit::LevelDetector::makeFollower (rate, 0.5f, 100.0f);
    float y = 0.0f;
    bool rose = true;
    measureChain (state, [&] (juce::AudioBuffer<float>& block) {
        const float* in = block.getReadPointer (0);
        float* out = block.getWritePointer (1);
        const float ka = 1.0f - f0.attackCoeff, kr = 1.0f - f0.releaseCoeff;
        float v = y;
        bool r = rose;
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const float x = std::abs (in[i]);
            const float next = r ? ka * v + f0.attackCoeff * x : kr * v + f0.releaseCoeff * x;
            r = next > v;
            v = next;
            out[i] = next;
        }
        y = v;
        rose = r;
    });
}
} // namespace

BENCHMARK (riseChain)->Name ("DetectorChain/rise_chain")->Arg (128)->UseManualTime();
BENCHMARK (wholeDetector)->Name ("DetectorChain/whole_detector")->Arg (128)->UseManualTime();
BENCHMARK (oneFollower)->Name ("DetectorChain/one_follower")->Arg (128)->UseManualTime();
BENCHMARK (twoOperationFollower)->Name ("DetectorChain/two_operation_follower")->Arg (128)->UseManualTime();
