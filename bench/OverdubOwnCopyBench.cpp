// What an overdub that makes its own working copy costs its audio blocks. Right after a 60 s
// loop is loaded, an overdub begins while the history's worker is held off (as a run of saves or
// a busy machine holds it): each block copies the chunks it overdubs and some more, until the copy
// is whole. The yardstick, in the same run and interleaved with it: the same overdub on a looper
// whose working copy the worker had made before it began. Stereo music-like input, 512-sample
// blocks at 48 kHz, on one thread, back to back.
//
// Counters:
//   own_copy_ms      the median block while the copy is made, own_copy_max_ms the longest,
//   ready_ms         the median block of the overdub on a ready copy, ready_max_ms the longest,
//   x_ready          own_copy_ms over ready_ms, x_ready_max own_copy_max_ms over ready_ms,
//   blocks_to_whole  the blocks after which the copy was whole (and the overdub moved onto it),
//   lost_samples     overdub input not recorded (counted by the history): must be 0,
//   saves_ms, saves_max_ms, saves_lost_samples
//                    the same overdub, the worker free, while the main thread saves the state's
//                    loop file back to back for the whole run (the worst a host's saves can do:
//                    each copies the loop under the history's lock and writes 23 MB): the median
//                    and longest block, and the input lost (skipped writes and dropped passes).

#include "BlockBench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using blockbench::rate;
using Clock = std::chrono::steady_clock;
using blockbench::blockSize;
constexpr int loopSeconds = 60;

struct OverdubRun
{
    std::vector<double> blockMs;
    int blocksToWhole = -1;
    long long lost = 0;
};

enum class Mode
{
    copyReady,
    workerHeld,
    savesBackToBack
};

OverdubRun runOverdub (Mode mode, int blocks)
{
    const bool workerHeld = mode == Mode::workerHeld;
    Looper looper;
    looper.prepareToPlay (rate, blockSize);
    blockbench::setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    auto& history = looper.looperProc.loopBufferHistory;

    juce::AudioBuffer<float> loop (2, loopSeconds * (int) rate);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loop.getNumSamples(); ++i)
            loop.setSample (c, i, blockbench::input().getSample (c, i % blockbench::input().getNumSamples()) * 0.5f);
    history.setWorkerGated (workerHeld);
    history.replaceHistory (std::move (loop), rate);
    if (! workerHeld)
        while (! history.isWorkerIdle())
            std::this_thread::yield();
    looper.mainThreadAction->drain();
    looper.looperProc.transportManager.armRecording (true);

    const auto* loaded = history.getAudioLayer();
    OverdubRun result;
    result.blockMs.reserve ((size_t) blocks);
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        blockbench::Feed feed;
        for (int k = 0; k < blocks; ++k)
        {
            feed.next (block);
            const auto t0 = Clock::now();
            looper.processBlock (block, midi);
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize (block.getReadPointer (0));
            result.blockMs.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
            // Once whole, the copy is the layer that plays.
            if (result.blocksToWhole < 0 && workerHeld && k > 0 && history.getAudioLayer() != loaded)
                result.blocksToWhole = k;
        }
        done = true;
    });
    while (mode == Mode::savesBackToBack && ! done.load())
    {
        looper.mainThreadAction->drain();
        history.writeStateFile ("bench");
    }
    audio.join();
    result.lost = history.droppedOverdubSamples.load() + looper.looperProc.skippedWrites.load();
    history.setWorkerGated (false);
    looper.mainThreadAction->drain();
    return result;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

void OverdubOwnCopy (benchmark::State& state)
{
    // Long enough for a 60 s copy to become whole at the blocks' budget (4096 samples a block
    // of 512: 704 blocks), and a little more.
    const int blocks = 800;
    double own = 0.0, ownMax = 0.0, ready = 0.0, readyMax = 0.0, saves = 0.0, savesMax = 0.0;
    int toWhole = 0;
    long long lost = 0, savesLost = 0;
    for (auto _ : state)
    {
        // Interleaved: the yardstick and the measured runs see the same machine.
        auto readyRun = runOverdub (Mode::copyReady, blocks);
        auto ownRun = runOverdub (Mode::workerHeld, blocks);
        auto savesRun = runOverdub (Mode::savesBackToBack, 5 * blocks);
        saves += median (savesRun.blockMs);
        savesMax = std::max (savesMax, *std::max_element (savesRun.blockMs.begin(), savesRun.blockMs.end()));
        savesLost += savesRun.lost;
        const int whole = ownRun.blocksToWhole > 0 ? ownRun.blocksToWhole : blocks;
        std::vector<double> filling (ownRun.blockMs.begin(), ownRun.blockMs.begin() + whole);
        own += median (filling);
        ownMax = std::max (ownMax, *std::max_element (filling.begin(), filling.end()));
        ready += median (readyRun.blockMs);
        readyMax = std::max (readyMax, *std::max_element (readyRun.blockMs.begin(), readyRun.blockMs.end()));
        toWhole = std::max (toWhole, ownRun.blocksToWhole);
        lost += ownRun.lost;
        state.SetIterationTime (median (filling) * 1.0e-3);
    }
    const auto n = (double) state.iterations();
    state.counters["own_copy_ms"] = own / n;
    state.counters["own_copy_max_ms"] = ownMax;
    state.counters["ready_ms"] = ready / n;
    state.counters["ready_max_ms"] = readyMax;
    state.counters["x_ready"] = ready > 0.0 ? own / ready : 0.0;
    state.counters["x_ready_max"] = ready > 0.0 ? ownMax / (ready / n) : 0.0;
    state.counters["blocks_to_whole"] = toWhole;
    state.counters["lost_samples"] = (double) lost;
    state.counters["saves_ms"] = saves / n;
    state.counters["saves_max_ms"] = savesMax;
    state.counters["saves_lost_samples"] = (double) savesLost;
}

BENCHMARK (OverdubOwnCopy)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace
