// Re-timing a loop after a tempo change: 30 s of stereo 48 kHz audio (a chord over noise) at
// ratios 0.8, 1.2 and 2.0.
//
// Every iteration runs, one after the other on the same input so that all see the same machine
// load: our REPITCH (libsamplerate best sinc, one converter for both channels, the loop in
// parts side by side on the worker pool), libsamplerate alone (the same converter quality, one
// mono converter per channel, one after the other), our STRETCH, and
// Rubber Band's offline stretcher with its faster and its finer engine, one thread each.
// The reported time is our STRETCH; the counters give every time in seconds and the ratios
// stretch / Rubber Band faster (goal: at most 0.7) and repitch / libsamplerate (goal: at most
// 0.6). Rubber Band is linked into this benchmark only.
//
// RetimeDrums times STRETCH of a 30 s drum loop on the worker pool and on one thread, beside
// Rubber Band's engines on one thread.
//
// StretchAttacks stretches loops of synthetic kicks or snares with known onsets at ratios 0.5,
// 0.8, 1.2 and 2.0, by ours and by Rubber Band's finer engine, and reports the hits' 10-90 %
// rise, their pre-echo and the ratio of the rises (goal: at most 2).
//
// RetimeMemory re-times a 10-minute stereo loop once each way and reports the peak resident
// memory of the re-timing (run it on its own: --benchmark_filter=RetimeMemory).

#include "BlockBench.h"

#include "engine/LoopBufferHistory.h"
#include "engine/LoopRetiming.h"
#include "support/DrumFixtures.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

#if KW7_HAVE_RUBBERBAND
 #include <rubberband/RubberBandStretcher.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

using blockbench::rate;
using blockbench::secondsSince;


double timeOurs (LoopBufferHistory& history, const juce::AudioBuffer<float>& loop, double ratio, bool stretch)
{
    history.replaceHistory (juce::AudioBuffer<float> (loop), rate);
    const auto start = Clock::now();
    const bool done = stretch ? history.timeStretch (ratio) : history.repitch (ratio);
    const double seconds = secondsSince (start);
    if (! done)
        std::abort();
    return seconds;
}

/** libsamplerate on its own: one best-quality converter per channel, one channel after the other. */
double timeLibsamplerate (const juce::AudioBuffer<float>& loop, double ratio)
{
    const long outLength = std::lround (loop.getNumSamples() * ratio) + 16;
    std::vector<float> out ((std::size_t) outLength);
    const auto start = Clock::now();
    for (int c = 0; c < loop.getNumChannels(); ++c)
    {
        int error = 0;
        SRC_STATE* converter = src_new (SRC_SINC_BEST_QUALITY, 1, &error);
        SRC_DATA data {};
        data.data_in = loop.getReadPointer (c);
        data.input_frames = loop.getNumSamples();
        data.data_out = out.data();
        data.output_frames = outLength;
        data.src_ratio = ratio;
        data.end_of_input = 1;
        src_process (converter, &data);
        benchmark::DoNotOptimize (out.data());
        src_delete (converter);
    }
    return secondsSince (start);
}

#if KW7_HAVE_RUBBERBAND
/** Rubber Band's offline stretcher over the whole loop, one thread; the output goes to `into`
    when one is given. Returns the seconds it took. */
double timeRubberBand (const juce::AudioBuffer<float>& loop, double ratio, bool finer, juce::AudioBuffer<float>* into = nullptr)
{
    using RB = RubberBand::RubberBandStretcher;
    const auto options = RB::OptionProcessOffline | RB::OptionThreadingNever | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster);
    const int length = loop.getNumSamples();
    constexpr int chunk = 8192;
    juce::AudioBuffer<float> out (2, chunk * 4);
    if (into != nullptr)
    {
        into->setSize (2, (int) std::lround (length * ratio));
        into->clear();
    }
    int written = 0;

    const auto start = Clock::now();
    RB stretcher ((size_t) rate, 2, options, ratio, 1.0);
    stretcher.setExpectedInputDuration ((size_t) length);
    stretcher.setMaxProcessSize (chunk);
    for (int pos = 0; pos < length; pos += chunk)
    {
        const int n = std::min (chunk, length - pos);
        const float* in[] = { loop.getReadPointer (0) + pos, loop.getReadPointer (1) + pos };
        stretcher.study (in, (size_t) n, pos + n >= length);
    }
    auto drain = [&] {
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const int n = (int) stretcher.retrieve (out.getArrayOfWritePointers(), (size_t) std::min (available, out.getNumSamples()));
            if (into != nullptr)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n && written + i < into->getNumSamples(); ++i)
                        into->setSample (c, written + i, out.getSample (c, i));
            written += n;
        }
    };
    for (int pos = 0; pos < length; pos += chunk)
    {
        const int n = std::min (chunk, length - pos);
        const float* in[] = { loop.getReadPointer (0) + pos, loop.getReadPointer (1) + pos };
        stretcher.process (in, (size_t) n, pos + n >= length);
        drain();
    }
    drain();
    return secondsSince (start);
}
#endif

void Retime (benchmark::State& state)
{
    const double ratio = (double) state.range (0) / 10.0;
    const auto loop = blockbench::chordLoop ((int) (30 * rate));
    LoopBufferHistory history;
    history.setFormat (2, rate);

    double repitch = 0.0, stretch = 0.0, src = 0.0, rbFaster = 0.0, rbFiner = 0.0;
    for (auto _ : state)
    {
        repitch += timeOurs (history, loop, ratio, false);
        src += timeLibsamplerate (loop, ratio);
        const double ours = timeOurs (history, loop, ratio, true);
        stretch += ours;
#if KW7_HAVE_RUBBERBAND
        rbFaster += timeRubberBand (loop, ratio, false);
        rbFiner += timeRubberBand (loop, ratio, true);
#endif
        state.SetIterationTime (ours);
    }

    const double n = (double) state.iterations();
    state.counters["repitch_s"] = repitch / n;
    state.counters["src_s"] = src / n;
    state.counters["stretch_s"] = stretch / n;
    state.counters["repitch/src"] = repitch / src;
#if KW7_HAVE_RUBBERBAND
    state.counters["rbFaster_s"] = rbFaster / n;
    state.counters["rbFiner_s"] = rbFiner / n;
    state.counters["stretch/rbFaster"] = stretch / rbFaster;
    state.counters["stretch/rbFiner"] = stretch / rbFiner;
#endif
}
BENCHMARK (Retime)->Arg (8)->Arg (12)->Arg (20)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

/** The peak resident memory since the last reset, in bytes. */
double peakResidentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void RetimeMemory (benchmark::State& state)
{
    const bool stretch = state.range (0) != 0;
    const int length = (int) (600 * rate);
    LoopBufferHistory history;
    history.setFormat (2, rate);
    double before = 0.0, peak = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        history.replaceHistory (blockbench::chordLoop (length), rate);
        resetPeakResident();
        before = peakResidentBytes();
        state.ResumeTiming();
        if (! (stretch ? history.timeStretch (1.2) : history.repitch (1.2)))
            state.SkipWithError ("the re-timing failed");
        peak = peakResidentBytes();
    }
    state.counters["loop_MB"] = 2.0 * length * sizeof (float) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["growth_MB"] = (peak - before) / 1e6;
}
BENCHMARK (RetimeMemory)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

/** A drum loop: a quiet chord under a kick every 0.5 s and a snare between the kicks. */
juce::AudioBuffer<float> makeDrumLoop (int length)
{
    auto loop = blockbench::chordLoop (length);
    loop.applyGain (0.3f);
    const int beat = (int) (0.25 * rate);
    const auto kick = DrumFixtures::makeHit (DrumFixtures::Drum::kick, rate, beat);
    const auto snare = DrumFixtures::makeHit (DrumFixtures::Drum::snare, rate, beat);
    for (int onset = 0, n = 0; onset + beat <= length; onset += beat, ++n)
        for (int i = 0; i < beat; ++i)
        {
            const float x = (n % 2 == 0 ? kick : snare)[(std::size_t) i];
            loop.addSample (0, onset + i, x);
            loop.addSample (1, onset + i, 0.8f * x);
        }
    return loop;
}

/** STRETCH of a 30 s stereo drum loop (its parts between attacks stretched side by side) on the
    worker pool and on the calling thread alone, against Rubber Band's engines on one thread.
    Counters in seconds; pooled / single is the speed-up of the pool, stretch / rbFaster the
    pooled time against Rubber Band's faster engine. */
void RetimeDrums (benchmark::State& state)
{
    const double ratio = (double) state.range (0) / 10.0;
    const int length = (int) (30 * rate);
    const auto loop = makeDrumLoop (length);
    juce::SharedResourcePointer<WorkerPool> pool;
    juce::AudioBuffer<float> out;

    double pooled = 0.0, single = 0.0, rbFaster = 0.0, rbFiner = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        if (! LoopRetiming::stretch (loop, length, (int) std::lround (length * ratio), rate, out, nullptr, &pool.getObject()))
            std::abort();
        const double ours = secondsSince (start);
        pooled += ours;
        start = Clock::now();
        if (! LoopRetiming::stretch (loop, length, (int) std::lround (length * ratio), rate, out, nullptr, nullptr))
            std::abort();
        single += secondsSince (start);
#if KW7_HAVE_RUBBERBAND
        rbFaster += timeRubberBand (loop, ratio, false);
        rbFiner += timeRubberBand (loop, ratio, true);
#endif
        state.SetIterationTime (ours);
    }
    const double n = (double) state.iterations();
    state.counters["threads"] = pool->getNumThreads();
    state.counters["stretch_s"] = pooled / n;
    state.counters["single_s"] = single / n;
    state.counters["pooled/single"] = pooled / single;
#if KW7_HAVE_RUBBERBAND
    state.counters["rbFaster_s"] = rbFaster / n;
    state.counters["rbFiner_s"] = rbFiner / n;
    state.counters["stretch/rbFaster"] = pooled / rbFaster;
    state.counters["single/rbFaster"] = single / rbFaster;
#endif
}
BENCHMARK (RetimeDrums)->Arg (8)->Arg (12)->Arg (20)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);

/** Drum attacks through the re-timing: a loop of four synthetic kicks or snares 0.5 s apart
    (true onsets known), stretched by ours and by Rubber Band's finer engine. Counters: the
    10-90 % rise of the hits' envelopes in ms (mean), the worst pre-echo in dB against the hit's
    peak, and ours / Rubber Band for the rise. The input's own rise is rise_in_ms. */
void StretchAttacks (benchmark::State& state)
{
    using namespace DrumFixtures;
    const auto drum = state.range (0) == 0 ? Drum::kick : Drum::snare;
    const double ratio = (double) state.range (1) / 10.0;
    const int length = (int) (2 * rate), spacing = (int) (0.5 * rate), first = (int) (0.25 * rate);
    const auto loop = makeDrumLoop (drum, rate, length, first, spacing);

    auto measure = [&] (const juce::AudioBuffer<float>& out, double scale, double& rise, double& preEcho) {
        const auto env = envelope (out.getReadPointer (0), out.getNumSamples(), rate);
        rise = 0.0;
        preEcho = -200.0;
        for (const int onset : loop.onsets)
        {
            const auto attack = measureAttack (out.getReadPointer (0), env, (int) std::lround (onset * scale), rate);
            rise += attack.riseMs / (double) loop.onsets.size();
            preEcho = std::max (preEcho, attack.preEchoDb);
        }
    };

    double riseIn = 0.0, preIn = 0.0, rise = 0.0, preEcho = 0.0, seconds = 0.0;
    measure (loop.audio, 1.0, riseIn, preIn);
    juce::AudioBuffer<float> ours;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        if (! LoopRetiming::stretch (loop.audio, length, (int) std::lround (length * ratio), rate, ours))
            std::abort();
        seconds = secondsSince (start);
        state.SetIterationTime (seconds);
    }
    measure (ours, ratio, rise, preEcho);
    state.counters["rise_in_ms"] = riseIn;
    state.counters["preEcho_in_dB"] = preIn;
    state.counters["rise_ms"] = rise;
    state.counters["preEcho_dB"] = preEcho;
#if KW7_HAVE_RUBBERBAND
    juce::AudioBuffer<float> theirs;
    timeRubberBand (loop.audio, ratio, true, &theirs);
    double rbRise = 0.0, rbPreEcho = 0.0;
    measure (theirs, ratio, rbRise, rbPreEcho);
    state.counters["rbFiner_rise_ms"] = rbRise;
    state.counters["rbFiner_preEcho_dB"] = rbPreEcho;
    state.counters["rise/rbFiner"] = rise / rbRise;
#endif
}
BENCHMARK (StretchAttacks)->ArgsProduct ({ { 0, 1 }, { 5, 8, 12, 20 } })->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace
