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
bool writeAll (const clap::OutputStream& stream, const void* data, std::size_t size);
bool readAll (const clap::InputStream& stream, juce::MemoryBlock& destination);
} // namespace ClapStreams
