// A tempo step while a long loop plays (120 to 100 BPM, ratio 1.2), driven through the processor
// as a host drives it: an audio thread calls it once per 512-sample block in real time (48 kHz)
// with the host's position in every block (and would output silence without calling it were its
// processing suspended, as the plug-in wrapper and the standalone player do); the main thread is
// the message thread. The input is a tone with noise and hits, the loop a chord over noise,
// the audio thru ALWAYS, so every block should hold the input, the loop, or both.
//
// Measured per run, for REPITCH and STRETCH on a 60 s loop:
//   heard_s     from the block of the step to the first block that plays the re-timed loop
//               (the reported time),
//   settle_s    from the step to the block that starts the re-timing (the new tempo must hold),
//   gap_blocks  the longest run of output blocks with neither the input nor the loop in them,
//   gap_s       the same in seconds.
// The baseline beside them is Rubber Band's offline stretcher (faster engine, one thread) on the
// same loop and ratio, so the ratios read "how long the step takes to be heard, in Rubber Band
// offline stretches of the loop". Rubber Band is linked into the benchmarks only. The loop is
// a chord without attacks, so STRETCH takes the path in parts on the worker pool.
//
// The 300 s loop (near the longest loop there is) takes seconds per run: it is registered only
// when KW7_BENCH_LONG_LOOPS=1, so the smoke run stays short.

#include "BlockBench.h"
#include "support/FakePlayHead.h"

#include "engine/TempoChangeHandler.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#if KW7_HAVE_RUBBERBAND
 #include <rubberband/RubberBandStretcher.h>
#endif

namespace
{
using blockbench::rate;
using Clock = std::chrono::steady_clock;

using blockbench::blockSize;
constexpr double fromTempo = 120.0, toTempo = 100.0;


const juce::AudioBuffer<float>& loopOf (int seconds)
{
    static std::map<int, juce::AudioBuffer<float>> loops;
    auto& loop = loops[seconds];
    if (loop.getNumSamples() == 0)
        loop = blockbench::chordLoop (seconds * (int) rate);
    return loop;
}

struct StepResult
{
    double heardSeconds = -1.0, settleSeconds = -1.0;
    int longestGap = 0;
};

/** One step through a fresh processor playing the loop. */
StepResult runStep (const juce::AudioBuffer<float>& loop, TempoChangeType type)
{
    Looper looper;
    FakePlayHead head;
    head.playing = true;
    head.bpm = fromTempo;
    looper.setPlayHead (&head);
    looper.prepareToPlay (rate, blockSize);
    blockbench::setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    blockbench::setParameter (looper, TempoChangeHandler::paramID, (float) static_cast<int> (type));
    looper.looperProc.loopBufferHistory.replaceHistory (juce::AudioBuffer<float> (loop), rate);
    looper.looperProc.transportManager.togglePlay (true);
    looper.mainThreadAction->drain();

    const auto& handler = looper.looperProc.tempoChangeHandler;
    constexpr int stepBlock = 40;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / rate));
    const long long maxBlocks = (long long) (120.0 * rate / blockSize); // two minutes of audio at most

    StepResult result;
    std::atomic<bool> finished { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize), in (2, blockSize);
        juce::MidiBuffer midi;
        blockbench::Feed feed;
        bool started = false, ended = false;
        int gap = 0;
        auto next = Clock::now();
        for (long long k = 0; k < maxBlocks; ++k)
        {
            if (k == stepBlock)
                head.bpm = toTempo;
            feed.next (in);
            block.makeCopyOf (in, true);
            if (looper.isSuspended())
                block.clear(); // what the wrapper plays while the processor is suspended
            else
                looper.processBlock (block, midi);
            head.advance (blockSize, rate);

            float residual = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    residual = std::max (residual, std::abs (block.getSample (c, i) - in.getSample (c, i)));
            const bool silent = block.getMagnitude (0, blockSize) < 1.0e-6f;
            gap = silent ? gap + 1 : 0;
            result.longestGap = std::max (result.longestGap, gap);

            const bool retiming = handler.isRetiming();
            if (retiming && ! started)
            {
                started = true;
                result.settleSeconds = (double) (k - stepBlock) * blockSize / rate;
            }
            // Heard: the block played the re-timed loop (the one published for the audio
            // thread has the new length), with the loop in the output.
            const auto& history = looper.looperProc.loopBufferHistory;
            ended = ended || (started && history.getAudioLayer()->getNumSamples() != loop.getNumSamples());
            if (ended && ! silent && residual > 1.0e-3f)
            {
                result.heardSeconds = (double) (k - stepBlock) * blockSize / rate;
                break;
            }
            next += period;
            std::this_thread::sleep_until (next);
        }
        finished = true;
    });

    // The message thread: the queue that hands the job to the pool.
    while (! finished.load())
    {
        looper.mainThreadAction->drain();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    audio.join();
    looper.setPlayHead (nullptr);
    return result;
}

void TempoStep (benchmark::State& state, TempoChangeType type)
{
    const int seconds = (int) state.range (0);
    const auto& loop = loopOf (seconds);
    double heard = 0.0, settle = 0.0;
    int gap = 0;
    for (auto _ : state)
    {
        const auto r = runStep (loop, type);
        if (r.heardSeconds < 0.0)
        {
            state.SkipWithError ("the re-timed loop was never heard");
            return;
        }
        heard += r.heardSeconds;
        settle += r.settleSeconds;
        gap = std::max (gap, r.longestGap);
        state.SetIterationTime (r.heardSeconds);
    }
    const double n = (double) state.iterations();
    state.counters["heard_s"] = heard / n;
    state.counters["settle_s"] = settle / n;
    state.counters["gap_blocks"] = gap;
    state.counters["gap_s"] = gap * blockSize / rate;
}

#if KW7_HAVE_RUBBERBAND
void RubberBandOffline (benchmark::State& state)
{
    using RB = RubberBand::RubberBandStretcher;
    const auto& loop = loopOf ((int) state.range (0));
    const int length = loop.getNumSamples();
    constexpr int chunk = 8192;
    juce::AudioBuffer<float> out (2, chunk * 4);
    for (auto _ : state)
    {
        const auto start = Clock::now();
        RB stretcher ((size_t) rate, 2, RB::OptionProcessOffline | RB::OptionThreadingNever | RB::OptionEngineFaster, fromTempo / toTempo, 1.0);
        stretcher.setExpectedInputDuration ((size_t) length);
        stretcher.setMaxProcessSize (chunk);
        for (int pos = 0; pos < length; pos += chunk)
        {
            const int n = std::min (chunk, length - pos);
            const float* in[] = { loop.getReadPointer (0) + pos, loop.getReadPointer (1) + pos };
            stretcher.study (in, (size_t) n, pos + n >= length);
        }
        for (int pos = 0; pos < length; pos += chunk)
        {
            const int n = std::min (chunk, length - pos);
            const float* in[] = { loop.getReadPointer (0) + pos, loop.getReadPointer (1) + pos };
            stretcher.process (in, (size_t) n, pos + n >= length);
            for (int available = stretcher.available(); available > 0; available = stretcher.available())
                stretcher.retrieve (out.getArrayOfWritePointers(), (size_t) std::min (available, out.getNumSamples()));
        }
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
}
#endif

// Registered in the order they run: the baseline beside the two re-timings, loop by loop.
const bool tempoStepsRegistered = [] {
    std::vector<int> lengths { 60 };
    if (const char* flag = std::getenv ("KW7_BENCH_LONG_LOOPS"); flag != nullptr && std::string (flag) == "1")
        lengths.push_back (300);
    for (const int seconds : lengths)
    {
#if KW7_HAVE_RUBBERBAND
        benchmark::RegisterBenchmark ("TempoStep/baselineRubberBandOffline", RubberBandOffline)
            ->Arg (seconds)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark ("TempoStep/repitch", TempoStep, TempoChangeType::REPITCH)
            ->Arg (seconds)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("TempoStep/stretch", TempoStep, TempoChangeType::STRETCH)
            ->Arg (seconds)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
