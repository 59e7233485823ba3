// The memory a first recording's buffer takes: a first loop of 60 s recorded through the
// processor at real time and at ten times real time, with the history's worker growing the
// buffer as it goes. The history measures the recording's rate by the benchmark's own clock,
// which each block advances by its length at that speed, so a minute of real-time recording
// runs in a moment; the worker's steps take no time on that clock.
//
// Counters, in MB of heap in use above what it was before the recording (glibc's mallinfo2,
// sampled after every block):
//   peak_MB      the most while recording,
//   kept_MB      after the stop, once the queue has run: the loop and its working copy,
//   loop_MB      the loop's own samples (2 channels of floats), the yardstick,
//   peak_x_loop and kept_x_loop, the first two as multiples of the yardstick.
#include "BlockBench.h"
#include "support/FakePlayHead.h"

#include <malloc.h>

#include <atomic>
#include <thread>

namespace
{
using blockbench::rate;

std::atomic<double> benchSeconds { 0.0 };
double benchClock() noexcept { return benchSeconds.load(); }

double heapInUse()
{
    const auto m = mallinfo2();
    return (double) m.uordblks + (double) m.hblkhd;
}

void firstLoopBufferBytes (benchmark::State& state, double speed)
{
    constexpr int blockSize = 512;
    const int length = (int) state.range (0) * (int) rate;
    constexpr double megabyte = 1024.0 * 1024.0;
    double peak = 0.0, kept = 0.0;
    for (auto _ : state)
    {
        auto looper = std::make_unique<Looper>();
        FakePlayHead head;
        looper->setPlayHead (&head);
        looper->prepareToPlay (rate, blockSize);
        blockbench::setParameter (*looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        auto& history = looper->looperProc.loopBufferHistory;
        history.setRecordingClock (&benchClock);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        blockbench::Feed feed;

        const double before = heapInUse();
        peak = 0.0;
        looper->looperProc.transportManager.armRecording (false);
        for (int index = 0; index < length; index += blockSize)
        {
            feed.next (block);
            looper->processBlock (block, midi);
            head.advance (blockSize, rate);
            benchSeconds = benchSeconds.load() + blockSize / (speed * rate);
            while (history.isGrowthPending())
                std::this_thread::yield();
            peak = std::max (peak, heapInUse() - before);
        }
        looper->looperProc.transportManager.stopRecording (false, false);
        looper->mainThreadAction->drain();
        kept = heapInUse() - before;
        looper->setPlayHead (nullptr);
    }
    const double loop = (double) length * 2.0 * sizeof (float);
    state.counters["peak_MB"] = peak / megabyte;
    state.counters["kept_MB"] = kept / megabyte;
    state.counters["loop_MB"] = loop / megabyte;
    state.counters["peak_x_loop"] = peak / loop;
    state.counters["kept_x_loop"] = kept / loop;
}

void realTime (benchmark::State& state) { firstLoopBufferBytes (state, 1.0); }
void tenTimesRealTime (benchmark::State& state) { firstLoopBufferBytes (state, 10.0); }
} // namespace

BENCHMARK (realTime)->Name ("FirstLoopBufferBytes/real_time")->Arg (60)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (tenTimesRealTime)->Name ("FirstLoopBufferBytes/ten_times_real_time")->Arg (60)->Iterations (1)->Unit (benchmark::kMillisecond);
