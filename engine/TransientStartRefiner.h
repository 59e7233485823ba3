#pragma once

#include "engine/TransientDetector.h"

class LooperProc;
class LoopStartCorrection;

/**
    Refines a first loop that a transient started retroactively: when another transient comes
    within 0.1 s after the start, the recording restarts at that block and the start correction
    points at the new transient.
*/
class TransientStartRefiner
{
public:
    TransientStartRefiner (LooperProc& engine, LoopStartCorrection& correction, const std::atomic<float>* detectionParam);

    /** Message thread. */
    void prepare (double sampleRate, int blockSize);

    /** Audio thread, every block; restart: a start happened in this block. Returns the onset
        it acted on, or -1. */
    int process (const juce::AudioBuffer<float>& block, bool restart) noexcept;

    int getWindow() const noexcept { return window; }

private:
    LooperProc* engine;
    LoopStartCorrection* correction;
    TransientDetector detector;
    int window = 0;
    int elapsed = 0;
};
