// The audio block in which a long first loop closes, driven through the processor as a host
// drives it: an audio thread of its own calls it once per 512-sample stereo block at 48 kHz while
// the main thread runs the message loop (or, in the stalled variant, is held up and never drains
// its queue). The loop closes on the audio thread at the end of its buffer, with a start
// correction pending (the rotation a retroactive or transient start leaves for the commit), so
// the close finishes the loop: its edge fades and the rotation to its corrected start.
//
// Cases:
//   60      a fixed 16-bar loop of 60 s (64 BPM),
//   300     a fixed 16-bar loop of 300 s (12.8 BPM),
//   600     a free recording asked to run 10 minutes: it grows to the longest buffer there is
//           (300 s and its last 10 s step, 310 s) and closes at that limit.
//
// The blocks before the close run as fast as they can (waiting only for a growth step, which
// real time would always leave room for); the last 400 blocks before it and 400 after it run in
// real time, and each of those is timed. Counters:
//   close_ms       the block in which the loop closes, and close_cpu_ms the processor time the
//                  audio thread spent in it (without the time a loaded machine took the thread
//                  off its core): the work the close itself costs, x_period_cpu over the period,
//   after_ms       the longest block from the close to 400 blocks after it (the close's own
//                  block, and those that run while the history's worker finishes the loop),
//   x_period       after_ms over the block's period (10.67 ms): above 1 the device underruns,
//   ordinary_ms    the median of the 400 recording blocks before the close (the baseline block,
//                  in the same run), and ordinary_max_ms the longest of them: what the machine's
//                  own hiccups cost a block that does nothing unusual,
//   x_ordinary     close_ms over ordinary_ms.

// The 300 s and 10-minute cases take seconds and a loop of 119 MB: they are registered only when
// KW7_BENCH_LONG_LOOPS=1, so the smoke run stays short.

#include "BlockBench.h"
#include "support/FakePlayHead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace
{
using blockbench::rate;
using Clock = std::chrono::steady_clock;

using blockbench::blockSize;
constexpr double periodMs = 1000.0 * blockSize / rate;
constexpr int pacedBefore = 400, pacedAfter = 400;
// The rotation pending at the close: a start found 100 ms before the one recorded.
constexpr int startCorrection = -4800;

/** The calling thread's processor time in milliseconds. */
double threadCpuMs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e3 + (double) t.tv_nsec * 1.0e-6;
}

struct CloseResult
{
    double closeMs = 0.0, closeCpuMs = 0.0, afterMs = 0.0, ordinaryMs = 0.0, ordinaryMaxMs = 0.0;
    bool closed = false;
};

CloseResult runClose (int seconds, bool stalled)
{
    Looper looper;
    FakePlayHead head;
    head.playing = true;
    const bool free = seconds > 300;
    head.bpm = free ? 120.0 : 16.0 * 4.0 * 60.0 / seconds;
    looper.setPlayHead (&head);
    looper.prepareToPlay (rate, blockSize);
    blockbench::setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    blockbench::setParameter (looper, "retroactive_loop_starts_param", 1.0f);
    blockbench::setParameter (looper, LoopLengthManager::paramID, free ? LoopLengthManager::FREE : LoopLengthManager::Whole16_BARS);
    auto& history = looper.looperProc.loopBufferHistory;
    // The tempo the blocks will report, taken here on the message thread: the fixed length's
    // buffer is there before the recording starts, also when that thread is held up later.
    looper.looperProc.loopLengthManager.setTempoAndMeter (*head.bpm, 4);
    looper.mainThreadAction->drain();
    looper.looperProc.transportManager.armRecording (false);

    // The buffer the recording ends at: the fixed length, or the longest one a free loop grows to.
    const long long closeAt = free ? history.getMaxLayerSamples() : (long long) std::llround (seconds * rate);
    const long long closeBlock = closeAt / blockSize;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / rate));

    std::vector<double> times, cpuTimes;
    times.reserve ((size_t) (pacedBefore + pacedAfter + 16));
    cpuTimes.reserve ((size_t) (pacedBefore + pacedAfter + 16));
    long long closedBlock = -1;
    std::atomic<bool> finished { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        blockbench::Feed feed;
        auto next = Clock::now();
        for (long long k = 0; k < closeBlock + pacedAfter + 16; ++k)
        {
            const bool paced = k >= closeBlock - pacedBefore;
            if (k == closeBlock - pacedBefore)
            {
                // In real time, a real-time thread as hosts run their audio, where the system
                // allows it: on a loaded machine an ordinary thread is taken off its core for
                // milliseconds at any block. (Not before: the blocks there never sleep.)
                sched_param realTime {};
                realTime.sched_priority = 80;
                pthread_setschedparam (pthread_self(), SCHED_FIFO, &realTime);
            }
            if (k == closeBlock - 8)
                history.startCorrection.setOffset (startCorrection);
            feed.next (block);
            const double c0 = threadCpuMs();
            const auto t0 = Clock::now();
            looper.processBlock (block, midi);
            const auto t1 = Clock::now();
            const double c1 = threadCpuMs();
            head.advance (blockSize, rate);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            if (paced)
            {
                times.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
                cpuTimes.push_back (c1 - c0);
            }
            if (closedBlock < 0 && ! history.isEmpty())
                closedBlock = (long long) times.size() - 1;
            if (closedBlock >= 0 && (long long) times.size() > closedBlock + pacedAfter)
                break;
            if (! paced)
            {
                // Faster than real time, but never faster than the growth steps: real time
                // leaves them minutes.
                while (history.isGrowthPending())
                    std::this_thread::yield();
                next = Clock::now();
                continue;
            }
            next += period;
            std::this_thread::sleep_until (next);
        }
        finished = true;
    });

    while (! finished.load())
    {
        if (! stalled)
            looper.mainThreadAction->drain();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    audio.join();
    looper.mainThreadAction->drain();
    looper.setPlayHead (nullptr);

    CloseResult result;
    if (closedBlock < pacedBefore / 2)
        return result;
    result.closed = true;
    const auto close = times.begin() + closedBlock;
    result.closeMs = *close;
    result.closeCpuMs = cpuTimes[(size_t) closedBlock];
    result.afterMs = *std::max_element (close, times.end());
    std::vector<double> ordinary (times.begin(), close);
    result.ordinaryMaxMs = *std::max_element (ordinary.begin(), ordinary.end());
    std::nth_element (ordinary.begin(), ordinary.begin() + (long) ordinary.size() / 2, ordinary.end());
    result.ordinaryMs = ordinary[ordinary.size() / 2];
    return result;
}

void FirstLoopClose (benchmark::State& state, bool stalled)
{
    const int seconds = (int) state.range (0);
    double close = 0.0, closeCpu = 0.0, after = 0.0, ordinary = 0.0, ordinaryMax = 0.0;
    for (auto _ : state)
    {
        const auto r = runClose (seconds, stalled);
        if (! r.closed)
        {
            state.SkipWithError ("the first loop did not close on the audio thread");
            return;
        }
        close = std::max (close, r.closeMs);
        closeCpu = std::max (closeCpu, r.closeCpuMs);
        after = std::max (after, r.afterMs);
        ordinaryMax = std::max (ordinaryMax, r.ordinaryMaxMs);
        ordinary += r.ordinaryMs;
        state.SetIterationTime (r.closeMs * 1.0e-3);
    }
    ordinary /= (double) state.iterations();
    state.counters["close_ms"] = close;
    state.counters["close_cpu_ms"] = closeCpu;
    state.counters["x_period_cpu"] = closeCpu / periodMs;
    state.counters["after_ms"] = after;
    state.counters["x_period"] = after / periodMs;
    state.counters["ordinary_ms"] = ordinary;
    state.counters["ordinary_max_ms"] = ordinaryMax;
    state.counters["x_ordinary"] = ordinary > 0.0 ? close / ordinary : 0.0;
}

const bool longLoopClosesRegistered = [] {
    std::vector<int> lengths { 60 };
    if (const char* flag = std::getenv ("KW7_BENCH_LONG_LOOPS"); flag != nullptr && std::string (flag) == "1")
        lengths.insert (lengths.end(), { 300, 600 });
    for (const int seconds : lengths)
    {
        benchmark::RegisterBenchmark ("FirstLoopClose/messageThreadRunning", FirstLoopClose, false)
            ->Arg (seconds)->Iterations (seconds > 60 ? 2 : 1)->UseManualTime()->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("FirstLoopClose/messageThreadStalled", FirstLoopClose, true)
            ->Arg (seconds)->Iterations (seconds > 60 ? 2 : 1)->UseManualTime()->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
