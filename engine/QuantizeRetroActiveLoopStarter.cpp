/*
 * Finds retroactive loop starts on the quantise grid: prepare keeps the sample rate, and findStart
 * asks the transport's grid for a point inside the current block at the host's quarter-note
 * position.
 */
#include "engine/QuantizeRetroActiveLoopStarter.h"

#include "engine/TransportManager.h"

QuantizeRetroActiveLoopStarter::QuantizeRetroActiveLoopStarter (LooperProc& e, TransportManager& t, LoopStartCorrection& c)
    : RetroActiveLoopStarter (e, t, c), grid (&t.grid)
{
}

void QuantizeRetroActiveLoopStarter::prepare (double newSampleRate, int blockSize)
{
    RetroActiveLoopStarter::prepare (newSampleRate, blockSize);
    sampleRate = newSampleRate;
}

int QuantizeRetroActiveLoopStarter::findStart (const juce::AudioBuffer<float>& block)
{
    // With FREE there are no grid points, and without a position record there is no ppq to measure
    // from, so the block offers no start.
    if (grid->isFree() || grid->position == nullptr)
        return -1;
    return grid->samplesToNextGridPoint (grid->position->ppqPosition, block.getNumSamples(), sampleRate);
}
