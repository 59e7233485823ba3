#pragma once

#include <juce_core/juce_core.h>

namespace kit
{
/**
    The user's application-data folder: $XDG_CONFIG_HOME when it names an absolute path,
    else the framework's location (~/.config on Linux). JUCE itself does not read the
    environment variable, so every file of ours is placed through this function.
*/
inline juce::File getUserApplicationDataFolder()
{
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace kit
