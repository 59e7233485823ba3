#include "engine/LoopFileHeader.h"

#include <cmath>
#include <cstring>

namespace
{
using Header = LoopFileHeader;

// Far more than a loop file has; keeps a frame far below the framework's read block.
constexpr int maxChannels = 64;

bool isId (const char* bytes, const char* id) noexcept
{
    return std::memcmp (bytes, id, 4) == 0;
}

juce::uint32 le32 (const unsigned char* p) noexcept { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
juce::uint16 le16 (const unsigned char* p) noexcept { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 be32 (const unsigned char* p) noexcept { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3]; }
juce::uint16 be16 (const unsigned char* p) noexcept { return (juce::uint16) ((p[0] << 8) | p[1]); }

bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int bytes)
{
    return in.setPosition (position) && in.read (dest, bytes) == bytes;
}

bool isReadableSampleFormat (int bits, bool isFloat) noexcept
{
    return isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

/** Walks the chunks from `first` to `end`, calling visit (id, body position, size) for each;
    false as soon as a chunk or its header reaches beyond the file, a chunk other than the audio
    is larger than any metadata, or visit refuses. A chunk that starts before `end` is a chunk
    even when it reaches beyond it: the framework's readers take it so, and a second audio chunk
    there must not go unseen. */
template <typename Visit>
bool walkChunks (juce::InputStream& in, juce::int64 first, juce::int64 end, bool bigEndian, const char* audioId, Visit&& visit)
{
    const auto fileSize = in.getTotalLength();
    for (auto position = first; position < end;)
    {
        unsigned char chunk[8];
        if (position + 8 > fileSize || ! readAt (in, position, chunk, 8))
            return false;
        const juce::int64 size = bigEndian ? be32 (chunk + 4) : le32 (chunk + 4);
        const auto body = position + 8;
        if (size > fileSize - body)
            return false;
        if (! isId (reinterpret_cast<const char*> (chunk), audioId) && size > Header::maxMetadataChunkBytes)
            return false;
        if (! visit (reinterpret_cast<const char*> (chunk), body, size))
            return false;
        position = body + size + (size & 1); // chunks start at even offsets
    }
    return true;
}

std::optional<Header> readWav (juce::InputStream& in, juce::int64 riffEnd)
{
    Header h;
    h.kind = Header::Kind::wav;
    bool haveFormat = false, haveData = false;
    int frameBytes = 0;

    const bool walked = walkChunks (in, 12, riffEnd, false, "data", [&] (const char* id, juce::int64 body, juce::int64 size) {
        if (isId (id, "fmt "))
        {
            unsigned char f[40] {};
            if (haveFormat || haveData || size < 16 || ! readAt (in, body, f, (int) std::min<juce::int64> (size, 40)))
                return false;
            const int format = le16 (f);
            h.channels = le16 (f + 2);
            const auto rate = le32 (f + 4);
            h.bitsPerSample = le16 (f + 14);
            const int blockAlign = le16 (f + 12);

            if (format == 0xfffe)
            {
                // The extensible form names PCM or IEEE float by the standard sub-format GUID.
                static constexpr unsigned char guidTail[] { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                if (size < 40 || std::memcmp (f + 26, guidTail, sizeof (guidTail)) != 0)
                    return false;
                const int sub = le16 (f + 24);
                if (sub != 1 && sub != 3)
                    return false;
                h.isFloat = sub == 3;
            }
            else if (format == 1 || format == 3)
            {
                h.isFloat = format == 3;
            }
            else
            {
                return false;
            }

            // Both fields are checked before they are multiplied: each can be up to 65535.
            if (h.channels < 1 || h.channels > maxChannels || rate < 1 || rate > 0x7fffffffu || ! isReadableSampleFormat (h.bitsPerSample, h.isFloat))
                return false;
            frameBytes = h.channels * h.bitsPerSample / 8;
            if (blockAlign != frameBytes)
                return false;
            h.sampleRate = (int) rate;
            haveFormat = true;
            return true;
        }
        if (isId (id, "data"))
        {
            if (! haveFormat || haveData)
                return false;
            h.frames = size / frameBytes;
            h.dataOffset = body;
            haveData = true;
            return true;
        }
        return true;
    });
    return walked && haveData ? std::optional<Header> (h) : std::nullopt;
}

/** The sample rate of an AIFF header, an 80-bit extended float, decoded as the framework's
    reader decodes it: only exponents that give 2 to 2^30, the fraction dropped. */
std::optional<int> readExtendedRate (const unsigned char* x)
{
    const int exponent = be16 (x);
    if (exponent < 16384 || exponent > 16412)
        return std::nullopt;
    return (int) (be32 (x + 2) >> (16414 - exponent));
}

std::optional<Header> readAiff (juce::InputStream& in, juce::int64 formEnd)
{
    Header h;
    h.kind = Header::Kind::aiff;
    bool haveFormat = false, haveData = false;
    juce::int64 claimedFrames = 0;

    const bool walked = walkChunks (in, 12, formEnd, true, "SSND", [&] (const char* id, juce::int64 body, juce::int64 size) {
        if (isId (id, "COMM"))
        {
            unsigned char c[22] {};
            if (haveFormat || haveData || size < 18 || ! readAt (in, body, c, size > 18 ? 22 : 18))
                return false;
            h.channels = be16 (c);
            claimedFrames = be32 (c + 2);
            h.bitsPerSample = be16 (c + 6);
            const auto rate = readExtendedRate (c + 8);
            // The framework reads a compression type whenever the chunk has room for one.
            if (size > 18)
            {
                const auto* type = reinterpret_cast<const char*> (c + 18);
                if (isId (type, "fl32") || isId (type, "FL32"))
                    h.isFloat = true;
                else if (! (isId (type, "NONE") || isId (type, "twos") || isId (type, "sowt")))
                    return false;
            }
            if (h.channels < 1 || h.channels > maxChannels || ! rate.has_value() || *rate < 1 || ! isReadableSampleFormat (h.bitsPerSample, h.isFloat))
                return false;
            h.sampleRate = *rate;
            haveFormat = true;
            return true;
        }
        if (isId (id, "SSND"))
        {
            unsigned char s[4];
            if (! haveFormat || haveData || size < 8 || ! readAt (in, body, s, 4))
                return false;
            const juce::int64 offset = be32 (s);
            if (offset > size - 8)
                return false;
            const juce::int64 frameBytes = h.channels * h.bitsPerSample / 8;
            if (claimedFrames > (size - 8 - offset) / frameBytes)
                return false; // more frames claimed than the chunk holds
            h.frames = claimedFrames;
            h.dataOffset = body + 8 + offset;
            haveData = true;
            return true;
        }
        return true;
    });
    return walked && haveData ? std::optional<Header> (h) : std::nullopt;
}
} // namespace

std::optional<LoopFileHeader> LoopFileHeader::read (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    unsigned char start[12];
    if (fileSize < 12 || ! readAt (in, 0, start, 12))
        return std::nullopt;
    const auto* id = reinterpret_cast<const char*> (start);

    if (isId (id, "RIFF") && isId (id + 8, "WAVE"))
        return readWav (in, std::min (fileSize, 8 + (juce::int64) le32 (start + 4)));

    if (isId (id, "FORM") && (isId (id + 8, "AIFF") || isId (id + 8, "AIFC")))
    {
        const auto formSize = be32 (start + 4);
        if (formSize > 0x7fffffffu)
            return std::nullopt; // the framework's reader takes it as negative and finds nothing
        return readAiff (in, std::min (fileSize, 8 + (juce::int64) formSize));
    }
    return std::nullopt;
}
