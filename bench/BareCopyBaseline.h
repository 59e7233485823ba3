#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "support/TestSignals.h"

/** The yardstick of the block benchmarks: a bare copy of one stereo block. */
inline void bareCopyBaseline (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);
    RampSignal::fill (input, 0);
    for (auto _ : state)
    {
        output.makeCopyOf (input, true);
        benchmark::DoNotOptimize (output.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
