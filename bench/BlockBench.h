#pragma once

// What the block benchmarks share: their yardstick and their processing loop.

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/Looper.h"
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

/** The looper's processBlock on one stereo ramp block, over and over, measured like the baseline. */
inline void processBlocks (benchmark::State& state, Looper& looper, int blockSize)
{
    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
    juce::MidiBuffer midi;
    RampSignal::fill (input, 0);
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        looper.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
