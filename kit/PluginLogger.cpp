#include "kit/PluginLogger.h"

#include "kit/AppDataFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>

#include <signal.h>
#include <unistd.h>

namespace kit
{
namespace
{
    juce::CriticalSection alertLock;

    PluginLogger::CrashAlert& crashAlert()
    {
        static PluginLogger::CrashAlert alert;
        return alert;
    }

    /** Gives the calling thread the crash handler's own stack. A stack overflow leaves no room
        on the crashing thread's stack to run a handler at all, so the signals are taken on this
        one. A thread that has one already (a sanitizer's, or from an earlier logger) keeps it.
        The memory is never freed: the thread may take a signal on it until its very end, and a
        thread-local object with a destructor would pin the plug-in's library in memory. */
    void ensureAlternateSignalStack()
    {
        thread_local bool done = false;
        if (done)
            return;
        done = true;

        stack_t current {};
        if (::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return;

        // The handler formats a stack trace and writes the log: far more than the minimum.
        const auto minimum = (size_t) std::max (0L, ::sysconf (_SC_MINSIGSTKSZ));
        const size_t size = std::max ((size_t) 256 * 1024, 4 * minimum);
        thread_local void* memory = nullptr; // kept reachable, for leak checkers
        memory = std::malloc (size);
        stack_t stack {};
        stack.ss_sp = memory;
        stack.ss_size = size;
        if (memory != nullptr && ::sigaltstack (&stack, nullptr) != 0)
        {
            std::free (memory);
            memory = nullptr;
        }
    }

    extern "C" void onCrashSignal (int signal)
    {
        PluginLogger::writeCrashReport();
        // As the framework's own handler does: nothing of the process is trusted any more.
        ::kill (::getpid(), SIGKILL);
        juce::ignoreUnused (signal);
    }

    void installCrashHandler()
    {
        ensureAlternateSignalStack();
        struct sigaction action {};
        action.sa_handler = onCrashSignal;
        action.sa_flags = SA_ONSTACK;
        sigemptyset (&action.sa_mask);
        for (const int signal : { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS })
            ::sigaction (signal, &action, nullptr);
    }

    void showDefaultCrashAlert (const juce::File& log)
    {
        if (! juce::MessageManager::getInstanceWithoutCreating())
            return;

        auto options = juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::WarningIcon)
                           .withTitle ("Crash detected!")
                           .withMessage ("A previous instance of this plugin has crashed! Would you like to view the logs?")
                           .withButton ("Show Log File")
                           .withButton ("Cancel");
        juce::AlertWindow::showAsync (options, [log] (int result) {
            if (result == 1)
                log.startAsProcess();
        });
    }
} // namespace

PluginLogger::PluginLogger (const Settings& settings)
{
    folder = getUserApplicationDataFolder().getChildFile (settings.subFolder);
    folder.createDirectory();

    const auto pattern = "*" + settings.extension;
    pruneOldLogs (folder, pattern, settings.maxFiles);
    checkForCrashes (folder, pattern);

    const auto name = settings.fileNameRoot + juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S") + settings.extension;
    fileLogger = std::make_unique<juce::FileLogger> (folder.getChildFile (name).getNonexistentSibling(), welcomeLine);

    juce::Logger::setCurrentLogger (fileLogger.get());
    installCrashHandler();
}

PluginLogger::~PluginLogger()
{
    juce::Logger::writeToLog (exitLine);
    juce::Logger::setCurrentLogger (nullptr);
    fileLogger.reset();
}

juce::File PluginLogger::getLogFile() const
{
    return fileLogger != nullptr ? fileLogger->getLogFile() : juce::File();
}

void PluginLogger::setCrashAlert (CrashAlert alert)
{
    const juce::ScopedLock sl (alertLock);
    crashAlert() = std::move (alert);
}

void PluginLogger::pruneOldLogs (const juce::File& logFolder, const juce::String& pattern, int maxFiles)
{
    auto logs = logFolder.findChildFiles (juce::File::findFiles, false, pattern);
    std::sort (logs.begin(), logs.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() < b.getLastModificationTime();
    });

    for (int i = 0; i < logs.size() - maxFiles; ++i)
        logs.getReference (i).deleteFile();
}

int PluginLogger::checkForCrashes (const juce::File& logFolder, const juce::String& pattern)
{
    int found = 0;
    for (const auto& log : logFolder.findChildFiles (juce::File::findFiles, false, pattern))
    {
        const auto text = log.loadFileAsString();
        if (! text.contains (crashLine) || text.contains (examinedLine))
            continue;

        ++found;
        log.appendText (juce::String (examinedLine) + juce::newLine);

        CrashAlert alert;
        {
            const juce::ScopedLock sl (alertLock);
            alert = crashAlert();
        }
        if (alert)
            alert (log);
        else
            showDefaultCrashAlert (log);
    }
    return found;
}

void PluginLogger::writeCrashReport()
{
    juce::Logger::writeToLog ("Interrupt signal received!");
    juce::Logger::writeToLog ("Stack Trace:");
    juce::Logger::writeToLog (juce::SystemStats::getStackBacktrace());
    juce::Logger::writeToLog (crashLine);
}
} // namespace kit
