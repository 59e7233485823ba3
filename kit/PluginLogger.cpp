#include "kit/PluginLogger.h"

#include "kit/AppDataFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
    juce::SystemStats::setApplicationCrashHandler (crashHandler);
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

void PluginLogger::crashHandler (void*)
{
    juce::Logger::writeToLog ("Interrupt signal received!");
    juce::Logger::writeToLog ("Stack Trace:");
    juce::Logger::writeToLog (juce::SystemStats::getStackBacktrace());
    juce::Logger::writeToLog (crashLine);
}
} // namespace kit
