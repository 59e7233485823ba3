#pragma once

#include <BinaryData.h>

/**
    The artwork, fonts and metronome click compiled into the program. Each asset is a pair
    of constants named after its source file (`logo_svg` and `logo_svgSize`, ...), generated
    at build time from the files under resources/; the bytes are the file's bytes.
*/
namespace EmbeddedResources
{
using namespace BinaryData;

/**
    Finds an asset by its name ("logo_svg"). Writes the asset's size and returns its first
    byte, or writes 0 and returns null for a null or unknown name. The name is matched by
    its 31-multiplier hash over signed bytes, selected in a switch: no allocation, no string
    comparison, safe from any thread.
*/
const char* findResource (const char* name, int& size) noexcept;
} // namespace EmbeddedResources
