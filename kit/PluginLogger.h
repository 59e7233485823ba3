#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kit
{
/**
    One log file per processor under the user's application-data folder.

    Building it prunes the oldest logs, looks for a log that ended in a crash (and asks the user
    whether to see it), creates the new log, installs it as the process's global logger and
    installs a crash handler that writes the stack trace into it and then hands the crash to the
    handler that was there before. Destroying it writes "Exiting gracefully..." through whatever
    logger is global at that moment and clears it; the last one in the process puts the earlier
    crash handlers back.

    Any thread may log through the framework's global logger (juce::Logger::writeToLog) while
    loggers are built and destroyed on the message thread: the global logger is a router that
    stays in place while any PluginLogger lives and forwards each line, under a lock, to the
    newest logger's file.
*/
class PluginLogger
{
public:
    struct Settings
    {
        juce::String subFolder;     // below the user's application-data folder
        juce::String fileNameRoot;  // the file name is root + local time + extension
        juce::String extension;
        int maxFiles = 50;
    };

    explicit PluginLogger (const Settings& settings);
    ~PluginLogger();

    juce::File getLogFile() const;

    /** The file that global log lines go to now; none once the global logger was cleared. */
    static juce::File getCurrentLogFile();
    juce::File getLogFolder() const { return folder; }

    /** Shown when a crashed log is found; tests and headless runs replace it. The default opens
        an alert window that offers to show the log file. */
    using CrashAlert = std::function<void (const juce::File& crashedLog)>;
    static void setCrashAlert (CrashAlert alert);

    static constexpr const char* crashLine = "Plugin crashing!!!";
    static constexpr const char* examinedLine = "The crash in this log file is now being examined!";
    static constexpr const char* welcomeLine = "This log file is currently being written to...";
    static constexpr const char* exitLine = "Exiting gracefully...";

    /** Deletes the oldest files (by modification time) until at most maxFiles are left. */
    static void pruneOldLogs (const juce::File& folder, const juce::String& pattern, int maxFiles);

    /** Raises the crash alert once for every log that crashed and was not yet examined, and
        marks it as examined. Returns the number of such logs. */
    static int checkForCrashes (const juce::File& folder, const juce::String& pattern);

    /** What the crash handler writes to the global logger: the signal, a stack trace and
        crashLine. The handler runs on an alternate signal stack of the thread that built a
        logger (the message thread), so that even a stack overflow there is reported. It
        writes once per process, then calls the handler it replaced (or lets the signal take
        its default action). */
    static void writeCrashReport();

private:

    juce::File folder;
    std::unique_ptr<juce::FileLogger> fileLogger;

    JUCE_DECLARE_NON_COPYABLE (PluginLogger)
};
} // namespace kit
