#include "kit/PluginLogger.h"

#include "kit/AppDataFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <type_traits>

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

    /**
        The one logger that the framework's global logger pointer names while any PluginLogger
        lives. Any thread may log through that pointer at any moment (the re-timing workers do),
        so the pointer itself changes only when the first PluginLogger of the process is built
        and after the last one is gone; in between, this object forwards each line, under its
        lock, to the file logger of the newest PluginLogger, or to the debugger output once
        that was cleared. A PluginLogger clears it and deletes its own file logger under the
        same lock, so no line is ever written through a deleted file logger.

        It lives in static storage and is never destroyed: its members are trivially
        destructible, and a line logged from a host's exit handlers after the library's static
        objects are gone still finds it.
    */
    class LogRouter final : public juce::Logger
    {
    public:
        static LogRouter& get()
        {
            alignas (LogRouter) static unsigned char storage[sizeof (LogRouter)];
            static LogRouter* const router = new (storage) LogRouter();
            return *router;
        }

        /** A new PluginLogger's file logger becomes the target; the first one in the process
            also installs this router as the framework's global logger. */
        void attach (juce::FileLogger* newest)
        {
            const std::lock_guard<std::mutex> sl (lock);
            ++users;
            target = newest;

            // Read on every thread, written only here and in detach: at the first PluginLogger
            // no worker of ours runs yet (and in the tests, a capturing logger may stand in).
            if (juce::Logger::getCurrentLogger() != this)
                juce::Logger::setCurrentLogger (this);
        }

        /** Writes the exit line through whatever target there is, clears it, and lets the
            caller delete its file logger while the lock is still held. The last PluginLogger
            of the process also uninstalls the router, so that no global pointer into this
            library survives it. */
        template <typename DeleteOwn>
        void detach (const juce::String& exitLine, DeleteOwn&& deleteOwn)
        {
            const std::lock_guard<std::mutex> sl (lock);
            write (exitLine);
            target = nullptr;
            deleteOwn();

            if (--users == 0 && juce::Logger::getCurrentLogger() == this)
                juce::Logger::setCurrentLogger (nullptr);
        }

        juce::File currentFile()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return target != nullptr ? target->getLogFile() : juce::File();
        }

        /** From the crash handler: the crashing thread may hold the lock already (a fault
            while logging), so it is tried for a short while, then the line is written anyway. */
        void logWhileCrashing (const juce::String& message)
        {
            bool locked = false;
            for (int attempt = 0; attempt < 200 && ! (locked = lock.try_lock()); ++attempt)
                ::usleep (1000);

            write (message);

            if (locked)
                lock.unlock();
        }

    protected:
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> sl (lock);
            write (message);
        }

    private:
        LogRouter() = default;

        void write (const juce::String& message)
        {
            if (target != nullptr)
                target->logMessage (message);
            else
                juce::Logger::outputDebugString (message);
        }

        std::mutex lock;
        int users = 0;
        juce::FileLogger* target = nullptr;
    };

    static_assert (std::is_trivially_destructible_v<std::mutex>);

    //==============================================================================
    /**
        The process's crash handlers. The first PluginLogger installs ours and keeps the
        handlers it replaced; a crash is written to the log and then handed to the handler that
        was there before (a host's crash reporter, or the default action). When the last
        PluginLogger goes, the earlier handlers are put back, so that nothing of the process
        points into this library once the host unloads it. Plain data in static storage: a
        signal may arrive at any moment, even during the library's exit.
    */
    constexpr int crashSignals[] { SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS };
    constexpr int numCrashSignals = (int) std::size (crashSignals);

    struct CrashHandlers
    {
        std::mutex lock;
        int users = 0;
        struct sigaction previous[numCrashSignals];
        std::atomic<bool> reported { false };
    };

    CrashHandlers crashHandlers;

    int indexOfCrashSignal (int signal)
    {
        for (int i = 0; i < numCrashSignals; ++i)
            if (crashSignals[i] == signal)
                return i;

        return -1;
    }

    extern "C" void onCrashSignal (int signal, siginfo_t* info, void* context)
    {
        // Written once: a host handler that returns makes a fault come back here.
        if (! crashHandlers.reported.exchange (true))
            PluginLogger::writeCrashReport();

        const int index = indexOfCrashSignal (signal);
        struct sigaction previous {};
        if (index >= 0)
            previous = crashHandlers.previous[index];

        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
        {
            previous.sa_sigaction (signal, info, context);
            return;
        }

        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
        {
            previous.sa_handler (signal);
            return;
        }

        // Nobody handled it before us: the signal takes its default action. A fault the
        // processor caused comes again when this returns; one that was sent (abort, kill) is
        // sent again, and arrives once this handler has returned.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset (&fallback.sa_mask);
        ::sigaction (signal, &fallback, nullptr);

        if (info == nullptr || info->si_code <= 0)
            ::raise (signal);
    }

    bool isOurs (const struct sigaction& action)
    {
        return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == onCrashSignal;
    }

    void installCrashHandler()
    {
        ensureAlternateSignalStack();

        const std::lock_guard<std::mutex> sl (crashHandlers.lock);

        if (crashHandlers.users++ > 0)
            return;

        struct sigaction action {};
        action.sa_sigaction = onCrashSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset (&action.sa_mask);

        for (int i = 0; i < numCrashSignals; ++i)
            ::sigaction (crashSignals[i], &action, &crashHandlers.previous[i]);
    }

    void uninstallCrashHandler()
    {
        const std::lock_guard<std::mutex> sl (crashHandlers.lock);

        if (crashHandlers.users == 0 || --crashHandlers.users > 0)
            return;

        for (int i = 0; i < numCrashSignals; ++i)
        {
            // A handler installed over ours since is the host's choice: it stays.
            struct sigaction current {};
            if (::sigaction (crashSignals[i], nullptr, &current) == 0 && isOurs (current))
                ::sigaction (crashSignals[i], &crashHandlers.previous[i], nullptr);
        }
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

    LogRouter::get().attach (fileLogger.get());
    installCrashHandler();
}

PluginLogger::~PluginLogger()
{
    uninstallCrashHandler();
    LogRouter::get().detach (exitLine, [this] { fileLogger.reset(); });
}

juce::File PluginLogger::getCurrentLogFile()
{
    return LogRouter::get().currentFile();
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
    auto& router = LogRouter::get();
    router.logWhileCrashing ("Interrupt signal received!");
    router.logWhileCrashing ("Stack Trace:");
    router.logWhileCrashing (juce::SystemStats::getStackBacktrace());
    router.logWhileCrashing (crashLine);
}
} // namespace kit
