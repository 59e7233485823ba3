#pragma once

#include <atomic>

/** What a MIDI slice jump needs from the processor; owned by the processor. */
struct MidiSliceSettings
{
    /** The raw value of "loop_subdiv". */
    const std::atomic<float>* subdivision = nullptr;
    /** Set by the processor from its position record in every block. */
    double tempo = 120.0;
    /** Set by the processor in prepareToPlay. */
    double sampleRate = 44100.0;
};
