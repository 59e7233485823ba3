#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

/** Points $XDG_CONFIG_HOME at a fresh empty folder for its lifetime, so that a test sees only
    the settings, logs and loop files it made itself, whatever ran before it in the process.
    Declare it before the processors it serves: they may still write logs while they go. */
class ScopedConfigFolder
{
public:
    ScopedConfigFolder()
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            previous = old;
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kw7-config-" + juce::Uuid().toString());
        folder.createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedConfigFolder()
    {
        if (previous.has_value())
            setenv ("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedConfigFolder)
};
