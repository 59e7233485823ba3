#pragma once

#include "engine/RetroActiveLoopStarter.h"

class QuantizeGrid;

/** A retroactive starter whose candidates are the quantise grid's points. */
class QuantizeRetroActiveLoopStarter : public RetroActiveLoopStarter
{
public:
    QuantizeRetroActiveLoopStarter (LooperProc& engine, TransportManager& transport, LoopStartCorrection& correction);

    void prepare (double sampleRate, int blockSize) override;
    /** The grid point inside the block at the position record's ppq, or -1 (always with FREE). */
    int findStart (const juce::AudioBuffer<float>& block) override;

private:
    const QuantizeGrid* grid;
    double sampleRate = 48000.0;
};
