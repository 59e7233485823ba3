// Saving and loading a stereo 48 kHz loop as a loop file, beside a raw fwrite / fread of the
// same float bytes. The arguments are the loop's length in seconds: 10, 60, and 310, the longest
// loop the history holds (a 10-minute file is longer than that and is refused from its header);
// a five-minute loop for the restore of a whole state.
#include <benchmark/benchmark.h>

#include "engine/LoopBufferHistory.h"
#include "engine/LoopSavesFolder.h"
#include "processor/Looper.h"
#include "support/TestSignals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
using common::rate;

/** A private application-data folder for the side files, removed at exit. */
struct BenchFolder
{
    BenchFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kw7-bench-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
        folder.createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~BenchFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

BenchFolder& benchFolder()
{
    static BenchFolder f;
    return f;
}

juce::AudioBuffer<float> makeLoop (int samples)
{
    juce::AudioBuffer<float> loop (2, samples);
    RampSignal::fill (loop, 0);
    return loop;
}

int samplesFor (const benchmark::State& state) { return (int) (state.range (0) * rate); }

void writeRaw (const juce::File& file, const juce::AudioBuffer<float>& loop)
{
    auto* f = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    for (int c = 0; c < loop.getNumChannels(); ++c)
        std::fwrite (loop.getReadPointer (c), sizeof (float), (size_t) loop.getNumSamples(), f);
    std::fclose (f);
}

void setBytes (benchmark::State& state, int samples)
{
    state.SetBytesProcessed (state.iterations() * (int64_t) samples * 2 * (int64_t) sizeof (float));
}

std::unique_ptr<LoopBufferHistory> historyWithLoop (const benchmark::State& state)
{
    benchFolder();
    auto history = std::make_unique<LoopBufferHistory>();
    history->replaceHistory (makeLoop (samplesFor (state)), rate);
    return history;
}

void saveBaseline (benchmark::State& state)
{
    const auto file = benchFolder().folder.getChildFile ("raw.bin");
    const auto loop = makeLoop (samplesFor (state));
    for (auto _ : state)
        writeRaw (file, loop);
    setBytes (state, samplesFor (state));
}

void saveWriteLoopFile (benchmark::State& state)
{
    auto history = historyWithLoop (state);
    const auto file = benchFolder().folder.getChildFile ("export.wav");
    for (auto _ : state)
        if (! history->writeLoopFile (file, nullptr))
            state.SkipWithError ("write failed");
    setBytes (state, samplesFor (state));
}

void saveWriteStateFile (benchmark::State& state)
{
    auto history = historyWithLoop (state);
    for (auto _ : state)
    {
        // A new loop every time: a saved unchanged loop would only touch its existing file.
        state.PauseTiming();
        LoopSavesFolder::getFolder().deleteRecursively();
        state.ResumeTiming();
        if (history->writeStateFile ("buffer") == nullptr)
            state.SkipWithError ("write failed");
    }
    setBytes (state, samplesFor (state));
}

void saveUnchangedStateFile (benchmark::State& state)
{
    auto history = historyWithLoop (state);
    history->writeStateFile ("buffer");
    for (auto _ : state)
        if (history->writeStateFile ("buffer") == nullptr)
            state.SkipWithError ("write failed");
    setBytes (state, samplesFor (state));
}

void loadBaseline (benchmark::State& state)
{
    const auto file = benchFolder().folder.getChildFile ("raw.bin");
    const int samples = samplesFor (state);
    writeRaw (file, makeLoop (samples));
    for (auto _ : state)
    {
        juce::AudioBuffer<float> loop (2, samples);
        auto* f = std::fopen (file.getFullPathName().toRawUTF8(), "rb");
        for (int c = 0; c < 2; ++c)
            benchmark::DoNotOptimize (std::fread (loop.getWritePointer (c), sizeof (float), (size_t) samples, f));
        std::fclose (f);
        benchmark::ClobberMemory();
    }
    setBytes (state, samples);
}

/** A load returns once its loop plays; the working copy follows on the history's worker. The
    next iteration starts after it, so that no load is measured beside the copy before it. */
void waitForWorkingCopy (const LoopBufferHistory& history)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (history.getNumLayers() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

/** Loads a WAV file of the benchmark's length at fileRate: our own kind (32-bit float) or, with
    bits given, integer samples as other programs write them. */
void loadFile (benchmark::State& state, double fileRate, int bits = 0)
{
    const auto file = benchFolder().folder.getChildFile ("load.wav");
    const auto loop = makeLoop ((int) (state.range (0) * fileRate));
    if (bits == 0)
    {
        LoopBufferHistory writer;
        writer.replaceHistory (juce::AudioBuffer<float> (loop), fileRate);
        writer.writeLoopFile (file, nullptr);
    }
    else
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), fileRate, 2, bits, {}, 0));
        writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
    }
    LoopBufferHistory history;
    history.setFormat (2, rate);
    for (auto _ : state)
    {
        if (! history.loadLoopFile (file))
            state.SkipWithError ("load failed");
        state.PauseTiming();
        waitForWorkingCopy (history);
        state.ResumeTiming();
    }
    setBytes (state, samplesFor (state));
}

/** measured, and a plain read of the same float bytes (raw), one after the other in every
    iteration, so that both see the same load on a shared machine; the counters give both times
    and their ratio ("x_fread"), and the benchmark's time is the measured one. */
template <typename Measured, typename Settle>
void besideFread (benchmark::State& state, const juce::File& raw, int samples, Measured&& measured, Settle&& settle)
{
    using Clock = std::chrono::steady_clock;
    double freadTotal = 0.0, measuredTotal = 0.0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        {
            juce::AudioBuffer<float> bytes (2, samples);
            auto* f = std::fopen (raw.getFullPathName().toRawUTF8(), "rb");
            for (int c = 0; c < 2; ++c)
                benchmark::DoNotOptimize (std::fread (bytes.getWritePointer (c), sizeof (float), (size_t) samples, f));
            std::fclose (f);
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        if (! measured())
            state.SkipWithError ("load failed");
        const auto t2 = Clock::now();
        const double time = std::chrono::duration<double> (t2 - t1).count();
        freadTotal += std::chrono::duration<double> (t1 - t0).count();
        measuredTotal += time;
        state.SetIterationTime (time);
        settle();
    }
    const auto n = (double) state.iterations();
    state.counters["fread_ms"] = 1.0e3 * freadTotal / n;
    state.counters["load_ms"] = 1.0e3 * measuredTotal / n;
    state.counters["x_fread"] = freadTotal > 0.0 ? measuredTotal / freadTotal : 0.0;
    setBytes (state, samples);
}

/** The raw float bytes of a loop of the benchmark's length, for the plain read beside a load. */
juce::File writeRawLoop (const benchmark::State& state)
{
    const auto raw = benchFolder().folder.getChildFile ("raw.bin");
    writeRaw (raw, makeLoop (samplesFor (state)));
    return raw;
}

void loadBesideFread (benchmark::State& state)
{
    const auto file = benchFolder().folder.getChildFile ("load.wav");
    {
        LoopBufferHistory writer;
        writer.replaceHistory (makeLoop (samplesFor (state)), rate);
        writer.writeLoopFile (file, nullptr);
    }
    LoopBufferHistory history;
    history.setFormat (2, rate);
    besideFread (state, writeRawLoop (state), samplesFor (state), [&] { return history.loadLoopFile (file); },
                 [&] { waitForWorkingCopy (history); });
}

/** A whole plug-in state restored into a prepared looper, as a host does when it opens a
    project: the state's checks, the loop file's load and the history's replacement. */
void restoreBesideFread (benchmark::State& state)
{
    Looper looper;
    looper.prepareToPlay (rate, 512);
    looper.looperProc.loopBufferHistory.replaceHistory (makeLoop (samplesFor (state)), rate);
    juce::MemoryBlock saved;
    looper.getStateInformation (saved);
    if (saved.isEmpty() || ! looper.restoreState (saved.getData(), (int) saved.getSize()))
    {
        state.SkipWithError ("the state did not restore");
        return;
    }
    besideFread (state, writeRawLoop (state), samplesFor (state), [&] {
        const bool restored = looper.restoreState (saved.getData(), (int) saved.getSize());
        looper.mainThreadAction->drain();
        return restored;
    },
                 [&] { waitForWorkingCopy (looper.looperProc.loopBufferHistory); });
}

void loadLoopFile (benchmark::State& state) { loadFile (state, rate); }
void loadLoopFileFrom44k1 (benchmark::State& state) { loadFile (state, 44100.0); }
void loadLoopFileInt16 (benchmark::State& state) { loadFile (state, rate, 16); }
void loadLoopFileInt24 (benchmark::State& state) { loadFile (state, rate, 24); }
} // namespace

BENCHMARK (saveBaseline)->Name ("LoopFileSave/baseline_fwrite")->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (saveWriteLoopFile)->Name ("LoopFileSave/writeLoopFile_wav")->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (saveWriteStateFile)->Name ("LoopFileSave/writeStateFile_new")->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (saveUnchangedStateFile)->Name ("LoopFileSave/writeStateFile_unchanged")->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadBaseline)->Name ("LoopFileLoad/baseline_fread")->Arg (10)->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadLoopFile)->Name ("LoopFileLoad/loadLoopFile")->Arg (10)->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadBesideFread)->Name ("LoopFileLoadBesideFread/loadLoopFile")->Arg (10)->Arg (60)->Arg (310)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (loadLoopFileInt16)->Name ("LoopFileLoad/loadLoopFile_int16")->Arg (60)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadLoopFileInt24)->Name ("LoopFileLoad/loadLoopFile_int24")->Arg (60)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (restoreBesideFread)->Name ("StateRestoreBesideFread/restoreState")->Arg (300)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (loadLoopFileFrom44k1)->Name ("LoopFileLoad/loadLoopFile_from44k1")->Arg (10)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
