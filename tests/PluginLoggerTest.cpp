#include <gtest/gtest.h>

#include "kit/AppDataFolder.h"
#include "kit/PluginLogger.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const kit::PluginLogger::Settings settings { "Tallowmere Audio/KW-7/Logs", "KW-7_Log_", ".log", 50 };

struct LoggerFixture : ::testing::Test
{
    juce::File folder = kit::getUserApplicationDataFolder().getChildFile (settings.subFolder);

    void SetUp() override
    {
        folder.deleteRecursively();
        folder.createDirectory();
    }

    juce::Array<juce::File> logs() const { return folder.findChildFiles (juce::File::findFiles, false, "*.log"); }
};

volatile int keepRecursing = 1;

/** Recurses until the stack is gone; the frame is large and used after the call, so the
    compiler can neither drop it nor turn the recursion into a loop. */
__attribute__ ((noinline)) int overflowTheStack (int depth)
{
    volatile char frame[4096];
    frame[depth % 4096] = (char) depth;
    const int deeper = keepRecursing != 0 ? overflowTheStack (depth + 1) : 0;
    return deeper + frame[(depth * 7) % 4096];
}
} // namespace

TEST_F (LoggerFixture, aLogBeginsWithItsHeaderAndEndsWithTheExitLine)
{
    juce::File file;
    {
        kit::PluginLogger logger (settings);
        file = logger.getLogFile();
        EXPECT_EQ (file.getParentDirectory(), folder);
        // "??-" would be a trigraph inside one literal: the pattern is written in pieces.
        EXPECT_TRUE (file.getFileName().matchesWildcard ("KW-7_Log_????" "-??" "-??" "_??" "-??" "-??" "*.log", false));
        juce::Logger::writeToLog ("a line");
    }
    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_GE (lines.size(), 4);
    EXPECT_EQ (lines[0].trim(), juce::String::repeatedString ("*", 58));
    EXPECT_EQ (lines[1].trim(), "This log file is currently being written to...");
    EXPECT_TRUE (lines[2].startsWith ("Log started: "));
    EXPECT_TRUE (lines.contains ("a line"));
    EXPECT_EQ (lines[lines.size() - 1].trim(), "Exiting gracefully...");
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
}

TEST_F (LoggerFixture, keepsAtMostFiftyOldLogsBeforeCreatingTheNewOne)
{
    for (int i = 0; i < 51; ++i)
    {
        auto f = folder.getChildFile ("KW-7_Log_old" + juce::String (i) + ".log");
        f.replaceWithText ("old");
        f.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0) + juce::RelativeTime::hours (i));
    }
    kit::PluginLogger logger (settings);
    EXPECT_EQ (logs().size(), 51);
    EXPECT_FALSE (folder.getChildFile ("KW-7_Log_old0.log").exists());
    EXPECT_TRUE (folder.getChildFile ("KW-7_Log_old1.log").exists());
}

TEST_F (LoggerFixture, aCrashedLogRaisesTheAlertOnceAndIsMarkedExamined)
{
    const auto crashed = folder.getChildFile ("KW-7_Log_crashed.log");
    crashed.replaceWithText ("Interrupt signal received!\nStack Trace:\n...\nPlugin crashing!!!\n");
    const auto examined = folder.getChildFile ("KW-7_Log_examined.log");
    examined.replaceWithText ("Plugin crashing!!!\nThe crash in this log file is now being examined!\n");
    folder.getChildFile ("KW-7_Log_fine.log").replaceWithText ("Exiting gracefully...\n");

    juce::Array<juce::File> alerts;
    kit::PluginLogger::setCrashAlert ([&alerts] (const juce::File& f) { alerts.add (f); });
    {
        kit::PluginLogger first (settings);
    }
    {
        kit::PluginLogger second (settings);
    }
    kit::PluginLogger::setCrashAlert ([] (const juce::File&) {});

    ASSERT_EQ (alerts.size(), 1);
    EXPECT_EQ (alerts[0], crashed);
    EXPECT_TRUE (crashed.loadFileAsString().contains ("The crash in this log file is now being examined!"));
}

TEST_F (LoggerFixture, theNewestLoggerIsGlobalAndAnyDestructionClearsIt)
{
    auto older = std::make_unique<kit::PluginLogger> (settings);
    auto newer = std::make_unique<kit::PluginLogger> (settings);
    juce::Logger::writeToLog ("to the newer");
    const auto newerFile = newer->getLogFile();
    EXPECT_EQ (kit::PluginLogger::getCurrentLogFile(), newerFile);
    older.reset(); // writes its exit line into the newer log and clears the global logger
    EXPECT_EQ (kit::PluginLogger::getCurrentLogFile(), juce::File());
    juce::Logger::writeToLog ("to the debugger only");
    newer.reset();

    const auto text = newerFile.loadFileAsString();
    EXPECT_TRUE (text.contains ("to the newer"));
    EXPECT_TRUE (text.contains ("Exiting gracefully..."));
    EXPECT_FALSE (text.contains ("to the debugger only"));
}

#if ! defined(KW7_SANITIZED) // the sanitizers own the crash signals and their stacks
TEST_F (LoggerFixture, aStackOverflowStillLeavesTheCrashLineInTheLog)
{
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        kit::PluginLogger logger (settings);
        juce::Logger::writeToLog ("about to overflow");
        ::_exit (overflowTheStack (0) == 42 ? 3 : 4); // never returns
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            FAIL() << "the crashing child did not end";
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (WIFSIGNALED (status));

    const auto files = logs();
    ASSERT_EQ (files.size(), 1);
    const auto text = files[0].loadFileAsString();
    EXPECT_TRUE (text.contains ("about to overflow"));
    EXPECT_TRUE (text.contains ("Stack Trace:"));
    EXPECT_TRUE (text.contains ("Plugin crashing!!!")) << text;

    // The next logger finds the crash.
    juce::Array<juce::File> alerts;
    kit::PluginLogger::setCrashAlert ([&alerts] (const juce::File& f) { alerts.add (f); });
    {
        kit::PluginLogger next (settings);
    }
    kit::PluginLogger::setCrashAlert ([] (const juce::File&) {});
    EXPECT_EQ (alerts.size(), 1);
}
#endif

// Workers (the tempo re-timing, the recording buffer's growth) log through the framework's
// global logger on their own threads while the host destroys and creates instances on its main
// thread: no line may go through a logger that is being deleted, and none may land in a log
// after its exit line.
TEST_F (LoggerFixture, PluginLoggerThreadsLogSafelyWhileLoggersComeAndGo)
{
    auto elder = std::make_unique<kit::PluginLogger> (settings);
    std::atomic<bool> stop { false };
    std::atomic<int> written { 0 };
    std::vector<std::thread> workers;

    for (int t = 0; t < 3; ++t)
        workers.emplace_back ([&, t] {
            while (! stop.load())
            {
                juce::Logger::writeToLog ("worker " + juce::String (t));
                written.fetch_add (1);
            }
        });

    juce::Array<juce::File> newerFiles;

    for (int round = 0; round < 30; ++round)
    {
        auto newer = std::make_unique<kit::PluginLogger> (settings);
        newerFiles.add (newer->getLogFile());
        const int target = written.load() + 20;
        while (written.load() < target)
            std::this_thread::yield();
        newer.reset();
    }

    stop.store (true);
    for (auto& w : workers)
        w.join();
    elder.reset();

    for (const auto& file : newerFiles)
    {
        juce::StringArray lines;
        file.readLines (lines);
        lines.removeEmptyStrings();
        ASSERT_FALSE (lines.isEmpty()) << file.getFullPathName();
        EXPECT_EQ (lines[lines.size() - 1].trim(), "Exiting gracefully...") << file.getFullPathName();
    }
}
