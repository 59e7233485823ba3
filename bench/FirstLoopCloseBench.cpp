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
// real time would always leave room for); the last 200 blocks before it and 400 after it run in
// real time, and each of those is timed. Counters:
//   close_ms     the longest block from 10 blocks before the close to 400 after it,
//   x_period     close_ms over the block's period (10.67 ms): above 1 the device underruns,
//   ordinary_ms  the median of the 190 recording blocks timed before that window (the baseline
//                block, in the same run),
//   x_ordinary   close_ms over ordinary_ms.
//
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

namespace
{
using blockbench::rate;
using Clock = std::chrono::steady_clock;

constexpr int blockSize = 512;
constexpr double periodMs = 1000.0 * blockSize / rate;
constexpr int pacedBefore = 200, pacedAfter = 400, closeWindowBefore = 10;
// The rotation pending at the close: a start found 100 ms before the one recorded.
constexpr int startCorrection = -4800;

struct CloseResult
{
    double closeMs = 0.0, ordinaryMs = 0.0;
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

    std::vector<double> times;
    times.reserve ((size_t) (pacedBefore + pacedAfter + 16));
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
            if (k == closeBlock - 8)
                history.startCorrection.setOffset (startCorrection);
            feed.next (block);
            const auto t0 = Clock::now();
            looper.processBlock (block, midi);
            const auto t1 = Clock::now();
            head.advance (blockSize, rate);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            if (paced)
                times.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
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
    if (closedBlock < closeWindowBefore + 16)
        return result;
    result.closed = true;
    const auto windowStart = times.begin() + (closedBlock - closeWindowBefore);
    result.closeMs = *std::max_element (windowStart, times.end());
    std::vector<double> ordinary (times.begin(), windowStart);
    std::nth_element (ordinary.begin(), ordinary.begin() + (long) ordinary.size() / 2, ordinary.end());
    result.ordinaryMs = ordinary[ordinary.size() / 2];
    return result;
}

void FirstLoopClose (benchmark::State& state, bool stalled)
{
    const int seconds = (int) state.range (0);
    double worst = 0.0, ordinary = 0.0;
    for (auto _ : state)
    {
        const auto r = runClose (seconds, stalled);
        if (! r.closed)
        {
            state.SkipWithError ("the first loop did not close on the audio thread");
            return;
        }
        worst = std::max (worst, r.closeMs);
        ordinary += r.ordinaryMs;
        state.SetIterationTime (r.closeMs * 1.0e-3);
    }
    ordinary /= (double) state.iterations();
    state.counters["close_ms"] = worst;
    state.counters["x_period"] = worst / periodMs;
    state.counters["ordinary_ms"] = ordinary;
    state.counters["x_ordinary"] = ordinary > 0.0 ? worst / ordinary : 0.0;
}

const bool registered = [] {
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
