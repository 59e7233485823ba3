#include "clap/ClapStreams.h"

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

bool readAll (const clap::InputStream& stream, juce::MemoryBlock& destination)
{
    if (stream.read == nullptr)
        return false;

    constexpr std::size_t chunk = 1 << 16;
    std::size_t used = 0;

    for (;;)
    {
        destination.ensureSize (used + chunk, false);
        const auto got = stream.read (&stream, static_cast<char*> (destination.getData()) + used, chunk);

        if (got < 0 || (std::uint64_t) got > chunk)
            return false;

        if (got == 0)
            break;

        used += (std::size_t) got;
    }

    destination.setSize (used);
    return true;
}
} // namespace ClapStreams
