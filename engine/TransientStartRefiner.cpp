#include "engine/TransientStartRefiner.h"

#include "engine/LoopStartCorrection.h"
#include "engine/LooperProc.h"

TransientStartRefiner::TransientStartRefiner (LooperProc& e, LoopStartCorrection& c)
    : engine (&e), correction (&c)
{
}

void TransientStartRefiner::prepare (double sampleRate, int blockSize)
{
    juce::ignoreUnused (blockSize);
    window = static_cast<int> (sampleRate * 0.1);
    // Past the window: nothing to refine until the next start.
    elapsed = window + 1;
    correction->ensureSize (window);
}

int TransientStartRefiner::process (int t, int numSamples, bool restart) noexcept
{
    if (restart)
        elapsed = 0;

    if (elapsed <= window)
    {
        // Only a first loop is refined: moving the playhead of an overdub would make the loop
        // jump.
        const bool firstLoop = engine->transportManager.getState() == TransportState::Recording
                               && engine->loopBufferHistory.isEmpty();
        if (t >= 0 && correction->getOffset() != 0 && firstLoop)
        {
            engine->playhead = 0;
            correction->setOffset (t + elapsed);
            return t;
        }
        elapsed += numSamples;
    }
    return -1;
}
