#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The last stage of every block: a block that holds a NaN, an infinity or a sample of
    magnitude 100 or more in any channel is replaced by silence in every channel, so a fault
    upstream can never reach the speakers as a blast.
*/
struct OutputGuard
{
    static constexpr float peakLimit = 100.0f;

    /** Returns true when the block was silenced. */
    static bool apply (juce::AudioBuffer<float>& buffer) noexcept;
};
