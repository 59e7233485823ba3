#include "clap/ClapStreams.h"

#include <algorithm>

namespace ClapStreams
{
bool writeAll (const clap::OutputStream& stream, const void* data, std::size_t size)
{
    if (stream.write == nullptr)
        return false;

    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = stream.write (&stream, bytes, size);

        // 0 would loop for ever: a stream that takes nothing is as good as a failed one.
        if (written <= 0 || (std::uint64_t) written > size)
            return false;

        bytes += written;
        size -= (std::size_t) written;
    }

    return true;
}

bool readAll (const clap::InputStream& stream, juce::MemoryBlock& destination, std::size_t maxBytes)
{
    if (stream.read == nullptr)
        return false;

    constexpr std::size_t chunk = 1 << 16;
    std::size_t used = 0;

    for (;;)
    {
        // One byte beyond the limit is asked for at most: getting it means the state is too big.
        const auto wanted = std::min (chunk, maxBytes + 1 - used);
        destination.ensureSize (used + wanted, false);
        const auto got = stream.read (&stream, static_cast<char*> (destination.getData()) + used, wanted);

        if (got < 0 || (std::uint64_t) got > wanted)
            return false;

        if (got == 0)
            break;

        used += (std::size_t) got;

        if (used > maxBytes)
            return false;
    }

    destination.setSize (used);
    return true;
}
} // namespace ClapStreams
