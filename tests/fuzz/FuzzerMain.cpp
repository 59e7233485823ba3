// libFuzzer's entry for one target, chosen at build time (KW7_FUZZ_TARGET). The program gets
// a private application-data folder and JUCE's message manager on the fuzzing thread, as the
// test suite's main gives them.
#include "fuzz/FuzzTargets.h"

#include "kit/PluginLogger.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
fuzz::Target target = nullptr;
juce::File folder;
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;

void finish()
{
    fuzz::shutdown();
    delete juceRuntime;
    folder.deleteRecursively();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("kw7-fuzz-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
    folder.createDirectory();
    setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);

    kit::PluginLogger::setCrashAlert ([] (const juce::File&) {});
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    target = fuzz::findTarget (KW7_FUZZ_TARGET);
    if (target == nullptr)
        std::abort();
    std::atexit (finish);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    target (data, size);
    return 0;
}
