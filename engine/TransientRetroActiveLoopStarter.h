#pragma once

#include "engine/RetroActiveLoopStarter.h"
#include "engine/TransientDetector.h"

/** A retroactive starter whose candidates are the input's transients ("Hit Detection"). */
class TransientRetroActiveLoopStarter : public RetroActiveLoopStarter
{
public:
    TransientRetroActiveLoopStarter (LooperProc& engine, TransportManager& transport, LoopStartCorrection& correction,
                                     const std::atomic<float>* detectionParam);

    void prepare (double sampleRate, int blockSize) override;
    /** The last onset in the block, or -1 (always -1 while detection is off). */
    int findStart (const juce::AudioBuffer<float>& block) override { return detector.process (block); }

private:
    TransientDetector detector;
};
