#pragma once

#include "engine/LoopFileHeader.h"

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Reads the frames of a WAV loop file straight into a buffer's channels, by the header that
    `LoopFileHeader` read and checked: large reads of the file, each spread into the channels and
    converted while it is still in the cache, where the framework's reader converts a few hundred
    frames per read into the whole buffer twice over (as integers, then to floats).

    The samples are exactly what the framework's reader gives for the same file: an integer
    sample left-aligned in 32 bits and scaled by 2^-31, a float as it is; except that a float that
    is not a number or is infinite becomes silence.
*/
struct WavFrameReader
{
    /** Whether this reader takes the header's file: a WAV of one or two channels of 16, 24 or
        32-bit integers or 32-bit floats, on a little-endian machine like the file. */
    static bool canRead (const LoopFileHeader& header) noexcept;

    /** Reads the file's first `frames` frames into dest from its sample 0 on; dest has the file's
        channel count and room for them. False, with dest partly written, when the file holds
        fewer bytes than that (it changed since its header was read). */
    static bool read (juce::InputStream& in, const LoopFileHeader& header, juce::AudioBuffer<float>& dest, int frames);
};
