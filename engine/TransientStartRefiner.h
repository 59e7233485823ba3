#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
    TransientStartRefiner (LooperProc& engine, LoopStartCorrection& correction);

    /** Message thread. */
    void prepare (double sampleRate, int blockSize);

    /** Audio thread, every block, with the onset the transient starter's detector found in it
        (-1: none); restart: a start happened in this block. Returns the onset it acted on, or
        -1. */
    int process (int onset, int numSamples, bool restart) noexcept;

    int getWindow() const noexcept { return window; }

private:
    LooperProc* engine;
    LoopStartCorrection* correction;
    int window = 0;
    int elapsed = 0;
};
