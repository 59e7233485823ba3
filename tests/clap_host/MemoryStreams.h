#pragma once

#include "clap/ClapExtensions.h"

#include <algorithm>
#include <cstring>
#include <vector>

/** An output stream into memory that takes at most `chunk` bytes per call, like a pipe would. */
class MemoryOutputStream
{
public:
    explicit MemoryOutputStream (std::size_t maxChunk = SIZE_MAX) : chunk (maxChunk)
    {
        stream.ctx = this;
        stream.write = [] (const clap::OutputStream* s, const void* buffer, std::uint64_t size) -> std::int64_t
        {
            auto& me = *static_cast<MemoryOutputStream*> (s->ctx);
            ++me.calls;
            const auto n = (std::size_t) std::min<std::uint64_t> (size, me.chunk);
            const auto* bytes = static_cast<const char*> (buffer);
            me.data.insert (me.data.end(), bytes, bytes + n);
            return (std::int64_t) n;
        };
    }

    const clap::OutputStream* get() const noexcept { return &stream; }

    std::vector<char> data;
    int calls = 0;

private:
    std::size_t chunk;
    clap::OutputStream stream {};
};

/** An input stream over memory that hands out at most `chunk` bytes per call. */
class MemoryInputStream
{
public:
    MemoryInputStream (std::vector<char> bytes, std::size_t maxChunk = SIZE_MAX) : data (std::move (bytes)), chunk (maxChunk)
    {
        stream.ctx = this;
        stream.read = [] (const clap::InputStream* s, void* buffer, std::uint64_t size) -> std::int64_t
        {
            auto& me = *static_cast<MemoryInputStream*> (s->ctx);
            ++me.calls;
            const auto n = (std::size_t) std::min<std::uint64_t> ({ size, (std::uint64_t) me.chunk, me.data.size() - me.position });
            // An empty state has no data pointer at all: copying nothing from it is still undefined.
            if (n > 0)
                std::memcpy (buffer, me.data.data() + me.position, n);
            me.position += n;
            return (std::int64_t) n;
        };
    }

    const clap::InputStream* get() const noexcept { return &stream; }

    int calls = 0;

private:
    std::vector<char> data;
    std::size_t position = 0;
    std::size_t chunk;
    clap::InputStream stream {};
};
