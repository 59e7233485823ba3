// libFuzzer's entry for one target, chosen at build time: each fuzzing program links this file,
// compiled once for all of them, and a generated source of its own that defines kw7FuzzTarget.
// The program gets a private application-data folder and JUCE's message manager on the fuzzing
// thread, as the test suite's main gives them.
#include "fuzz/FuzzTargets.h"

#include "kit/PluginLogger.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern const char* const kw7FuzzTarget;

namespace
{
fuzz::Target target = nullptr;
std::string folder;

// libFuzzer ends the process with exit(), in the middle of whatever it was doing and after
// JUCE's own statics may be gone: nothing is shut down, only the scratch folder is removed.
void removeFolder() { std::filesystem::remove_all (folder); }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("kw7-fuzz-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
    scratch.createDirectory();
    folder = scratch.getFullPathName().toStdString();
    setenv ("XDG_CONFIG_HOME", folder.c_str(), 1);

    kit::PluginLogger::setCrashAlert ([] (const juce::File&) {});
    new juce::ScopedJuceInitialiser_GUI(); // for the life of the process
    target = fuzz::findTarget (kw7FuzzTarget);
    if (target == nullptr)
        std::abort();
    std::atexit (removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    target (data, size);
    return 0;
}
