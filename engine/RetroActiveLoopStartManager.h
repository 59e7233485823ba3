#pragma once

#include "engine/ParameterHelpers.h"
#include "engine/QuantizeRetroActiveLoopStarter.h"
#include "engine/TransientRetroActiveLoopStarter.h"
#include "engine/TransientStartRefiner.h"

class AudioThruManager;
class LooperProc;
class TransportManager;

/**
    Runs in front of the loop engine in every block: the transport's quantised start, the
    retroactive starts from the last transient or grid point ("retroactive_loop_starts_param"),
    the refinement of a fresh start, and the audio-thru rule while the looper is stopped.
    Audio thread except prepare.
*/
class RetroActiveLoopStartManager
{
public:
    static constexpr const char* paramID = "retroactive_loop_starts_param";

    RetroActiveLoopStartManager (LooperProc& engine, AudioThruManager& audioThru, juce::AudioProcessorValueTreeState& parameters);

    static void addParameters (ParameterList& params);

    /** Message thread, while no block runs: rings, detectors, and nothing pending from before. */
    void prepare (double sampleRate, int blockSize);

    /** The sample from which the engine works in this block, or -1 to skip the engine (stopped,
        or an armed start waiting for a grid point beyond this block). */
    int process (juce::AudioBuffer<float>& block) noexcept;

    /** Per-block step: both starters' look-back windows for the tempo. */
    void updateLookBackWindows (double bpm) noexcept;

    /** Forgets the candidates and any pending start correction (a cleared loop). */
    void reset() noexcept;

    TransientRetroActiveLoopStarter& getTransientStarter() noexcept { return transientStarter; }
    QuantizeRetroActiveLoopStarter& getQuantizeStarter() noexcept { return quantizeStarter; }

private:
    bool isOn() const noexcept;

    LooperProc* engine;
    TransportManager* transport;
    AudioThruManager* audioThru;
    TransientRetroActiveLoopStarter transientStarter;
    QuantizeRetroActiveLoopStarter quantizeStarter;
    TransientStartRefiner refiner;
    const std::atomic<float>* retroactiveParam;
    double sampleRate = 0.0;
    // Whether the last block saw a cleared, idle looper: leaving and re-entering that state
    // means the loop was cleared (or a first recording abandoned) in between.
    bool wasIdleAndEmpty = true;

    JUCE_DECLARE_NON_COPYABLE (RetroActiveLoopStartManager)
};
