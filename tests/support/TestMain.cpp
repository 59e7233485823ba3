// The test program's entry: a private application-data folder, JUCE's message thread on
// the main thread, and no crash dialog.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "kit/PluginLogger.h"
#include "support/WindowManagerAtoms.h"

#include <cstdlib>
#include <unistd.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Every run gets its own application-data folder unless the caller chose one.
    if (std::getenv ("KW7_KEEP_XDG") == nullptr)
    {
        // Test processes start in parallel: the name must be unique without asking the disk.
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kw7-tests-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
        folder.createDirectory();
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    kit::PluginLogger::setCrashAlert ([] (const juce::File&) {});

    // Before the framework first talks to the X server: tests put components on windows.
    internWindowManagerAtoms();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (std::getenv ("KW7_KEEP_XDG") == nullptr)
        juce::File (juce::String (std::getenv ("XDG_CONFIG_HOME"))).deleteRecursively();
    return result;
}
