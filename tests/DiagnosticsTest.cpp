/*
 * Checks the text Looper::getDiagnosticsInfo builds and where the plugin's files end up. The text
 * is five newline-ended lines in a fixed order: version, commit and JUCE version, build compiler,
 * system and CPU, and plugin info with the sample rate and block size. Constructing a Looper is
 * enough to open a timestamped log under the app-data folder and write that text into it after the
 * framework's header, and to create the settings file. getCpuDescription, used on the System line,
 * is the core count joined to the trimmed brand string.
 */
#include <gtest/gtest.h>

#include "kit/AppDataFolder.h"
#include "kit/PluginLogger.h"
#include "processor/CpuDescription.h"
#include "processor/Looper.h"

TEST (Diagnostics, fiveLinesNameTheBuildTheSystemAndTheWrapper)
{
    Looper looper;
    const auto text = looper.getDiagnosticsInfo();
    // The text must end in a newline; trimEnd removes it before splitting, so no empty sixth entry
    // is counted.
    ASSERT_TRUE (text.endsWith ("\n"));
    juce::StringArray lines;
    lines.addLines (text.trimEnd());
    ASSERT_EQ (lines.size(), 5);

    EXPECT_EQ (lines[0], "Version: KW-7 1.0.1");
    EXPECT_TRUE (lines[1].startsWith ("Commit: "));
    EXPECT_TRUE (lines[1].contains (" on "));
    EXPECT_TRUE (lines[1].endsWith (" with JUCE version " + juce::SystemStats::getJUCEVersion()));
    EXPECT_TRUE (lines[2].startsWith ("Build: "));
    // The compiler may be GNU or Clang; the line is streamed so a failure shows what was built
    // with.
    EXPECT_TRUE (lines[2].contains (" with GNU-") || lines[2].contains (" with Clang-")) << lines[2];
    // The whole line is expected as it stands, so this test assumes a 64-bit Linux desktop.
    EXPECT_EQ (lines[3], "System: Linux (Desktop) with " + juce::SystemStats::getOperatingSystemName() + " (64-bit) on " + getCpuDescription());
    // Not prepared yet: sample rate 0.0 kHz and block size 0.
    EXPECT_EQ (lines[4], "Plugin Info: Undefined running in " + juce::String (juce::PluginHostType().getHostDescription())
                             + " running at sample rate 0.0 kHz with block size 0");

    looper.prepareToPlay (44100.0, 512);
    // After prepare, 44100 Hz is shown in kHz with one decimal as "44.1", and the trailing newline
    // shows this is still the last line.
    EXPECT_TRUE (looper.getDiagnosticsInfo().contains ("running at sample rate 44.1 kHz with block size 512\n"));
}

TEST (Diagnostics, cpuDescriptionIsTheCoreCountAndTheTrimmedBrandString)
{
    const auto description = getCpuDescription();
    const auto brand = getCpuBrandString();
    // For 8 CPUs the expected text is "8 Core, " followed by the brand string.
    EXPECT_EQ (description, juce::String (juce::SystemStats::getNumCpus()) + " Core, " + brand);
    EXPECT_EQ (brand, brand.trim());
}

TEST (Diagnostics, theProcessorsLogBeginsWithTheTextAndItsFilesLieInTheirPlaces)
{
    // The app-data folder is read before the Looper exists; only the constructor is expected to
    // open the log.
    const auto appData = kit::getUserApplicationDataFolder();
    Looper looper;

    const auto log = kit::PluginLogger::getCurrentLogFile();
    ASSERT_NE (log, juce::File());
    EXPECT_EQ (log.getParentDirectory(), appData.getChildFile ("Tallowmere Audio/KW-7/Logs"));
    // "KW-7_Log_" + "%Y-%m-%d_%H-%M-%S" + ".log"
    EXPECT_TRUE (log.getFileName().matchesWildcard ("KW-7_Log_*.log", false)) << log.getFileName();
    // Characters 9 to 27 follow the nine-character "KW-7_Log_" prefix: a 19-character stamp shaped
    // YYYY-MM-DD_HH-MM-SS, so a dash falls at 4 and 16 and the underscore at 10.
    const auto stamp = log.getFileName().substring (9, 28);
    EXPECT_TRUE (stamp.containsOnly ("0123456789-_") && stamp[4] == '-' && stamp[10] == '_' && stamp[16] == '-') << log.getFileName();

    // The header of the framework's file logger, then the five lines (logged before prepare).
    juce::StringArray lines;
    log.readLines (lines);
    lines.removeEmptyStrings();
    juce::StringArray text;
    // No prepare has happened, so the current text matches what the constructor logged.
    text.addLines (looper.getDiagnosticsInfo().trimEnd());
    // Indices 0 to 2 hold the header once blank lines are gone, so the five lines start at index
    // 3.
    ASSERT_GE (lines.size(), 3 + text.size());
    EXPECT_EQ (lines[1].trim(), "This log file is currently being written to...");
    EXPECT_TRUE (lines[2].startsWith ("Log started: "));
    for (int i = 0; i < text.size(); ++i)
        EXPECT_EQ (lines[3 + i], text[i]);

    EXPECT_EQ (Looper::getSettingsFile(), appData.getChildFile ("Tallowmere Audio/KW-7/.plugin_settings.json"));
    // The settings file must exist once a Looper has been constructed.
    EXPECT_TRUE (Looper::getSettingsFile().existsAsFile());
}
