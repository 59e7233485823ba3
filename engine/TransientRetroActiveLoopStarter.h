#pragma once

#include "engine/RetroActiveLoopStarter.h"
#include "engine/dsp/TransientDetector.h"

/** A retroactive starter whose candidates are the input's transients ("Hit Detection"). Its
    detector also serves the start refiner: the manager runs it once per block. */
class TransientRetroActiveLoopStarter : public RetroActiveLoopStarter
{
public:
    TransientRetroActiveLoopStarter (LooperProc& engine, TransportManager& transport, LoopStartCorrection& correction,
                                     const std::atomic<float>* detectionParam);

    void prepare (double sampleRate, int blockSize) override;

    /** Runs the detector over the block (audio thread, once per block, whether or not the
        retroactive starts are on): the last onset in it, or -1 (always -1 while detection is
        off). */
    int detect (const juce::AudioBuffer<float>& block) noexcept { return lastOnset = detector.process (block); }

    /** The onset that detect found in this block. */
    int findStart (const juce::AudioBuffer<float>&) override { return lastOnset; }

    /** The detector reports an onset some way into the rise: the start goes back to where the
        attack began. */
    int getStartLead() const noexcept override { return detector.getAttackLead(); }

private:
    TransientDetector detector;
    int lastOnset = -1;
};
