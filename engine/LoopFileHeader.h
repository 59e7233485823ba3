#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    The header of a WAV or AIFF loop file, read and checked by our own code before the
    framework's reader sees the file.

    A loop file is outside input (a saved state names it; the standalone program restores its
    last state at start-up), and the framework's readers trust their headers: they allocate
    whatever a metadata chunk claims, divide by header fields, and loop forever on sample
    formats they cannot read. So a file is accepted only when
    - it is a RIFF "WAVE" or a "FORM" "AIFF"/"AIFC" file (not RF64),
    - every chunk it lists lies inside the file, and no chunk but the audio is larger than
      `maxMetadataChunkBytes`,
    - it has exactly one format chunk ("fmt " / "COMM") before exactly one audio chunk
      ("data" / "SSND"),
    - its samples are 8, 16, 24 or 32-bit integers or 32-bit floats (WAV: PCM, IEEE float or the
      extensible form of either; AIFF: uncompressed, byte-swapped or "fl32"), at least one
      channel, a positive rate, and a frame size that matches,
    - and the frames it claims fit in the audio chunk it has.
*/
struct LoopFileHeader
{
    enum class Kind { wav, aiff };

    Kind kind = Kind::wav;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::int64 frames = 0;
    /** Where the first frame starts in the file. */
    juce::int64 dataOffset = 0;

    static constexpr juce::int64 maxMetadataChunkBytes = 64 << 20;

    /** The checked header of the stream's file, or nothing when the file is refused. Reads from
        the stream's start; the stream's position afterwards is unspecified. */
    static std::optional<LoopFileHeader> read (juce::InputStream& in);
};
