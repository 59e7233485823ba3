// A looper overdubbing a 4-bar stereo loop (120 BPM, 48 kHz: 384000 samples) against a bare copy
// of the same blocks.
#include <benchmark/benchmark.h>

#include "processor/Looper.h"
#include "BlockBench.h"
#include "support/TestSignals.h"

namespace
{
void overdubLoop (benchmark::State& state, bool backward)
{
    const int blockSize = (int) state.range (0);
    // Scoped to the run, not static: JUCE's shutdown must not run after its own statics are gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    Looper looper;
    looper.prepareToPlay (48000.0, blockSize);
    auto set = [&] (const char* id, float value) {
        auto* p = looper.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };
    set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    set ("fb", 0.9f);
    set (TransportManager::reverseParamID, backward ? 1.0f : 0.0f);

    juce::AudioBuffer<float> loop (2, 384000);
    RampSignal::fill (loop, 0);
    looper.looperProc.loopBufferHistory.replaceHistory (std::move (loop), 48000.0);
    looper.looperProc.transportManager.armRecording (true);

    processBlocks (state, looper, blockSize);
    if (looper.looperProc.transportManager.getState() != TransportState::Recording)
        state.SkipWithError ("the looper stopped overdubbing");
}
} // namespace

BENCHMARK (bareCopyBaseline)->Name ("LoopEngine/baseline_copy")->Arg (128)->Arg (512);
BENCHMARK_CAPTURE (overdubLoop, forward, false)->Name ("LoopEngine/overdub")->Arg (128)->Arg (512);
BENCHMARK_CAPTURE (overdubLoop, backward, true)->Name ("LoopEngine/overdub_backward")->Arg (128)->Arg (512);
