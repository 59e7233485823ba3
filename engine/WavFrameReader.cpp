#include "engine/WavFrameReader.h"

#include <cstdint>
#include <cstring>

namespace
{
// The framework's scale for a sample left-aligned in 32 bits: 1 / (float) 0x7fffffff, which is
// exactly 2^-31 once the divisor is rounded to a float.
constexpr float intScale = 1.0f / 2147483648.0f;

struct Int16
{
    static constexpr int bytes = 2;
    static float decode (const unsigned char* p) noexcept
    {
        return (float) (std::int32_t) (((std::uint32_t) p[0] << 16) | ((std::uint32_t) p[1] << 24)) * intScale;
    }
};

struct Int24
{
    static constexpr int bytes = 3;
    static float decode (const unsigned char* p) noexcept
    {
        return (float) (std::int32_t) (((std::uint32_t) p[0] << 8) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 24)) * intScale;
    }
};

struct Int32
{
    static constexpr int bytes = 4;
    static float decode (const unsigned char* p) noexcept
    {
        std::int32_t v;
        std::memcpy (&v, p, sizeof (v));
        return (float) v * intScale;
    }
};

struct Float32
{
    static constexpr int bytes = 4;
    static float decode (const unsigned char* p) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, p, sizeof (bits));
        float v;
        std::memcpy (&v, p, sizeof (v));
        // By the bits: the same on every compiler setting, and cheap enough to vectorise.
        return (bits & 0x7f800000u) != 0x7f800000u ? v : 0.0f;
    }
};

/** Spreads count interleaved frames into the channels from sample start on, in one pass over
    the frames. The pointers are declared apart: the frames are bytes, which could alias the
    samples as far as the compiler knows, and would keep it from vectorising the loop. */
template <typename Sample>
void spreadMono (const unsigned char* __restrict frames, float* __restrict out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = Sample::decode (frames + i * Sample::bytes);
}

template <typename Sample>
void spreadStereo (const unsigned char* __restrict frames, float* __restrict left, float* __restrict right, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        left[i] = Sample::decode (frames + (2 * i) * Sample::bytes);
        right[i] = Sample::decode (frames + (2 * i + 1) * Sample::bytes);
    }
}

template <typename Sample>
bool readFrames (juce::InputStream& in, juce::AudioBuffer<float>& dest, int frames)
{
    const int channels = dest.getNumChannels();
    const int frameBytes = channels * Sample::bytes;
    // 64k stereo float frames, 512 KiB: few reads, and each still in a core's cache while it is
    // spread out.
    constexpr int runBytes = 512 * 1024;
    const int run = runBytes / frameBytes;
    juce::HeapBlock<unsigned char> scratch ((size_t) run * (size_t) frameBytes);
    auto* const* out = dest.getArrayOfWritePointers();
    for (int start = 0; start < frames; start += run)
    {
        const int count = std::min (run, frames - start);
        const int bytes = count * frameBytes;
        if (in.read (scratch.get(), bytes) != bytes)
            return false;
        if (channels == 2)
            spreadStereo<Sample> (scratch.get(), out[0] + start, out[1] + start, count);
        else
            spreadMono<Sample> (scratch.get(), out[0] + start, count);
    }
    return true;
}
} // namespace

bool WavFrameReader::canRead (const LoopFileHeader& header) noexcept
{
    if (! JUCE_LITTLE_ENDIAN || header.kind != LoopFileHeader::Kind::wav || header.channels < 1 || header.channels > 2)
        return false;
    return header.isFloat ? header.bitsPerSample == 32
                          : (header.bitsPerSample == 16 || header.bitsPerSample == 24 || header.bitsPerSample == 32);
}

bool WavFrameReader::read (juce::InputStream& in, const LoopFileHeader& header, juce::AudioBuffer<float>& dest, int frames)
{
    if (! canRead (header) || dest.getNumChannels() != header.channels || frames < 0 || frames > dest.getNumSamples()
        || frames > header.frames || ! in.setPosition (header.dataOffset))
        return false;
    if (header.isFloat)
        return readFrames<Float32> (in, dest, frames);
    switch (header.bitsPerSample)
    {
        case 16: return readFrames<Int16> (in, dest, frames);
        case 24: return readFrames<Int24> (in, dest, frames);
        default: return readFrames<Int32> (in, dest, frames);
    }
}
