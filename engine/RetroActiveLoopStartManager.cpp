/*
 * Runs once per audio block ahead of the loop engine: the transport picks the sample where work
 * starts, one onset detection feeds both the transient starter and the refiner, and with
 * retroactive starts on, either starter may begin a recording from a recent candidate. prepare
 * must run before any block, and reset drops both candidates and the history's start correction.
 */
#include "engine/RetroActiveLoopStartManager.h"

#include "engine/AudioThruManager.h"
#include "engine/LookBackWindow.h"
#include "engine/LooperProc.h"

RetroActiveLoopStartManager::RetroActiveLoopStartManager (LooperProc& e, AudioThruManager& thru, juce::AudioProcessorValueTreeState& parameters)
    : engine (&e),
      transport (&e.transportManager),
      audioThru (&thru),
      transientStarter (e, e.transportManager, e.loopBufferHistory.startCorrection, parameters.getRawParameterValue (TransientDetector::paramID)),
      quantizeStarter (e, e.transportManager, e.loopBufferHistory.startCorrection),
      refiner (e, e.loopBufferHistory.startCorrection),
      retroactiveParam (parameters.getRawParameterValue (paramID))
{
}

void RetroActiveLoopStartManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Snap to Quantize", { "NO", "YES" }, 1);
}

void RetroActiveLoopStartManager::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    transientStarter.prepare (sampleRate, blockSize);
    quantizeStarter.prepare (sampleRate, blockSize);
    refiner.prepare (sampleRate, blockSize);
    reset();
}

void RetroActiveLoopStartManager::reset() noexcept
{
    transientStarter.resetCandidate();
    quantizeStarter.resetCandidate();
    engine->loopBufferHistory.startCorrection.reset();
}

bool RetroActiveLoopStartManager::isOn() const noexcept
{
    // A missing parameter counts as on, and a choice index of 1 (YES) turns it on.
    return retroactiveParam == nullptr || retroactiveParam->load (std::memory_order_relaxed) != 0.0f;
}

void RetroActiveLoopStartManager::updateLookBackWindows (double bpm) noexcept
{
    // Both starters get the same window, worked out from the transport grid's quantise index and
    // the tempo.
    const int w = lookBackWindowSamples (transport->grid.getQuantizeIndex(), bpm, sampleRate);
    transientStarter.setLookBackWindow (w);
    quantizeStarter.setLookBackWindow (w);
}

int RetroActiveLoopStartManager::process (juce::AudioBuffer<float>& block) noexcept
{
    auto& history = engine->loopBufferHistory;
    const int n = block.getNumSamples();

    // A cleared looper that is idle has nothing pending; one that just became so (a clear, an
    // abandoned first recording) must not pass a candidate on to the next recording.
    const bool idleAndEmpty = history.isEmpty() && transport->getState() == TransportState::Stopped && ! transport->isRecordArmed();
    if (idleAndEmpty)
    {
        history.startCorrection.reset();
        if (! wasIdleAndEmpty)
        {
            transientStarter.resetCandidate();
            quantizeStarter.resetCandidate();
        }
    }
    wasIdleAndEmpty = idleAndEmpty;

    // A record arm counts only on a master looper or while the history is empty.
    const bool armedRecord = transport->isRecordArmed() && (transport->isMaster() || history.isEmpty());
    const bool armedPlay = transport->isPlayArmed() && transport->getState() == TransportState::Stopped;

    const int start = transport->processBlock (block, sampleRate);
    // One detection serves the transient starter and the refiner.
    const int onset = transientStarter.detect (block);

    bool spliced = false;
    if (isOn())
    {
        const auto [matched, offset] = transientStarter.process (block, armedRecord, start);
        // Only a first loop's commit applies the correction.
        if (matched && history.isEmpty())
            history.startCorrection.setOffset (offset);

        // If no transient matched and the grid candidate is younger than its window, the audio
        // since that candidate is spliced in. For example, an offset of -300 with a window of 512
        // gives an age of 300, so 300 samples are spliced.
        if (armedRecord && ! matched && quantizeStarter.getCandidateAge() < quantizeStarter.getLookBackWindow())
            spliced = quantizeStarter.splice (-quantizeStarter.getCandidateOffset(), block.getNumChannels());

        // A grid point at index r of an n-sample block lies n - r samples back. For example, r =
        // 100 and n = 512 give an offset of -412.
        quantizeStarter.pushToRing (block, 0, -1);
        const int r = quantizeStarter.findStart (block);
        if (r >= 0)
            quantizeStarter.setCandidateOffset (r - n);
    }
    else
    {
        // The rings are not fed meanwhile: ages would stop counting.
        transientStarter.resetCandidate();
        quantizeStarter.resetCandidate();
    }

    int result = 0;
    bool restart = false;
    // A splice has already started the recording, so the transport's start is not returned as
    // well. The refiner restarts only when that start lies inside this block.
    if (! spliced && (armedRecord || armedPlay))
    {
        result = start;
        restart = start >= 0;
    }

    refiner.process (onset, n, restart);

    if (transport->getState() == TransportState::Stopped)
    {
        // While stopped, the block stays as input only with audio-thru on, the playhead rests at
        // 0, and -1 skips the engine.
        if (! audioThru->shouldPassThrough())
            block.clear();
        engine->playhead = 0;
        return -1;
    }
    return result;
}
