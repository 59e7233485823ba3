// The processor's cost per block against a bare copy of the same buffers.
#include <benchmark/benchmark.h>

#include "processor/Looper.h"
#include "BlockBench.h"
#include "support/TestSignals.h"

namespace
{
void processBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    // Scoped, not static: JUCE must shut down before the program's static destructors run.
    juce::ScopedJuceInitialiser_GUI juce;
    Looper looper;
    looper.prepareToPlay (48000.0, blockSize);
    processBlocks (state, looper, blockSize);
}
} // namespace

BENCHMARK (bareCopyBaseline)->Name ("ProcessBlock/baseline_copy")->Arg (128)->Arg (512);
BENCHMARK (processBlock)->Name ("ProcessBlock/looper")->Arg (128)->Arg (512);
