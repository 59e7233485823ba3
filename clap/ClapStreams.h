#pragma once

#include <juce_core/juce_core.h>

#include "clap/ClapExtensions.h"

/**
    Whole-state transfers over the host's streams. A host may accept or deliver fewer bytes than
    asked in each call; these loops carry on until everything is through, and fail on an error
    or on a stream that stops moving.
*/
namespace ClapStreams
{
/** The largest state a host may hand over. A saved state is the parameter tree, the editor
    scale and the path of the loop's side file (the loop itself never travels in the state):
    a few kilobytes. 16 MiB is three orders of magnitude above that and still costs nothing to
    hold, while a stream that never ends is stopped long before it can eat the host's memory. */
inline constexpr std::size_t maxStateBytes = std::size_t (16) << 20;

bool writeAll (const clap::OutputStream& stream, const void* data, std::size_t size);

/** Reads to the end of the stream; fails on an error, or when the stream holds more than
    maxBytes. */
bool readAll (const clap::InputStream& stream, juce::MemoryBlock& destination, std::size_t maxBytes = maxStateBytes);
} // namespace ClapStreams
