#include "engine/RecordingFinisher.h"

#include "engine/LookBackWindow.h"
#include "engine/LoopLengthManager.h"
#include "engine/LooperProc.h"
#include "engine/RetroActiveLoopStartManager.h"

#include <cmath>

RecordingFinisher::RecordingFinisher (LooperProc& e, juce::AudioProcessorValueTreeState& parameters)
    : engine (&e),
      retroactive (parameters.getRawParameterValue (RetroActiveLoopStartManager::paramID)),
      loopLength (parameters.getRawParameterValue (LoopLengthManager::paramID))
{
}

void RecordingFinisher::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    samplesSinceGridPoint = -1;
}

void RecordingFinisher::updateLookBackWindow (double bpm) noexcept
{
    lookBackWindow = lookBackWindowSamples (engine->transportManager.grid.getQuantizeIndex(), bpm, sampleRate);
}

void RecordingFinisher::trackGrid (int n, int playhead) noexcept
{
    const auto& grid = engine->transportManager.grid;
    if (grid.isFree() || choiceIndex (loopLength) != LoopLengthManager::FREE)
    {
        samplesSinceGridPoint = -1;
        return;
    }

    lastBlockSize = n;
    const int r = grid.samplesToNextGridPoint (grid.samplesToQuarterNotes (playhead, sampleRate), n, sampleRate);
    if (r >= 0)
    {
        samplesSinceGridPoint = n - r;
        latestGridPoint = playhead + r;
    }
    else
        // Stops growing long before it could wrap; a count this large never cuts anything.
        samplesSinceGridPoint = (int) std::min<long long> ((long long) getSamplesSinceGridPoint() + n, 1 << 30);
}

void RecordingFinisher::finishRecording (bool wasEmpty, int playhead)
{
    auto& history = engine->loopBufferHistory;
    auto& transport = engine->transportManager;
    history.finishing = true;
    if (! wasEmpty)
        return; // an overdub goes on until a final stop

    const int s = getSamplesSinceGridPoint();
    const int o = history.startCorrection.getOffset();
    const bool retroOn = retroactive != nullptr && retroactive->load() == 1.0f;

    if (retroOn && s > 0 && (long long) s + o < getLookBackWindow())
    {
        // The loop's latest own grid point (P - s + the block size, for blocks of one size).
        const int f = latestGridPoint.load();
        if (f > playhead)
        {
            // It lies in the block being recorded: recording on to it keeps those samples
            // instead of leaving a silent tail; the engine ends the loop there.
            history.resizeRecordingLayer (f);
            return;
        }
        if (f >= 1)
        {
            if (! engine->claimRecordingEnd (f))
            {
                // The audio thread ended the loop at its buffer's end meanwhile.
                history.finishing = false;
                return;
            }
            const int e = history.commitLayer (f, ! transport.grid.isFree());
            history.finishing = false;
            // The samples already recorded past the grid point, in the rotated loop.
            engine->movePlayhead (playhead, (int) ((((long long) playhead - f + e) % f + f) % f));
            transport.endRecording (true);
            return;
        }
    }

    if (choiceIndex (loopLength) != LoopLengthManager::FREE)
        return; // the fixed-length buffer ends the recording

    int length = playhead;
    if (! transport.grid.isFree())
        length = transport.grid.roundUpToPublishedGrid (playhead, sampleRate);
    history.resizeRecordingLayer (length);
}

void RecordingFinisher::commitRecording (bool master, bool wasEmpty, int playhead)
{
    auto& history = engine->loopBufferHistory;

    if (master && wasEmpty && publishMasterTempo != nullptr)
    {
        // Taken by the session, the loop's tempo is what the next blocks report: the loop was
        // timed at it, so it is no change to re-time the loop for.
        const double bpm = tempoFromLoopLength (playhead / sampleRate);
        if (publishMasterTempo (bpm))
        {
            engine->tempoChangeHandler.setLoopTempo (bpm);
            history.setRecordingTempo (bpm);
        }
    }

    const bool retroOn = retroactive != nullptr && retroactive->load() != 0.0f;
    int e = 0;
    if (retroOn && ! master && wasEmpty)
    {
        e = history.commitLayer (playhead, true);
    }
    else
    {
        // An overdub is committed without new edge fades: its layer is the whole loop, whose
        // ends were faded when it was first recorded.
        e = history.commitLayer (playhead, false, wasEmpty);
        if (! wasEmpty)
        {
            history.finishing = false;
            return;
        }
    }

    // Playback carries on at the sample after the last recorded one, in the rotated loop. The
    // layer length is added because the engine, when the loop ended at its buffer's end,
    // subtracts the old length right after this returns; otherwise its next read wraps.
    const int p = std::max (playhead, 1);
    const int layerLength = std::max (playhead, LoopBufferHistory::minimumLoopSamples);
    engine->movePlayhead (playhead, (int) ((((long long) playhead + e) % p + p) % p) + layerLength);
    history.finishing = false;
}

double tempoFromLoopLength (double seconds) noexcept
{
    if (! (seconds > 0.0) || ! std::isfinite (seconds))
        return 120.0;

    double t = 60.0 / (seconds * 0.25);
    // An extremely short loop gives an infinite tempo, which no halving brings down.
    if (! std::isfinite (t))
        return 120.0;
    while (t < 60.0)
        t *= 2.0;
    while (t > 130.0)
        t /= 2.0;
    return t;
}
