// The standalone program: JUCE's standalone plug-in window around the looper, with its
// properties file beside our other files and a clean shutdown on SIGTERM and SIGINT.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "kit/AppDataFolder.h"
#include "kit/PluginLogger.h"
#include "processor/Looper.h"
#include "ui/DisplayCheck.h"
#include "ui/KeyboardFocusRules.h"
#include "ui/NoticeBanner.h"
#include "ui/PluginEditor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <unistd.h>

namespace
{
std::atomic<bool> quitSignalled { false };
// The write end of a pipe whose read end the message loop watches: a signal wakes the message
// thread at once, and nothing polls for it meanwhile. Open for the life of the process, so that
// a handler never writes to a closed (or reused) descriptor.
int quitSignalPipe = -1;

extern "C" void onQuitSignal (int)
{
    quitSignalled.store (true);
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitSignalPipe, &byte, 1); // a full pipe has a wake-up in it already
    errno = savedErrno;
}

/** Whether the framework can decode a stored state without harm. Its text form is the byte
    count, a dot, then six bits per character; the framework allocates whatever the count says
    before it reads a character, so a negative count, one beyond an int or one far beyond the
    characters that follow (a damaged or hostile file) would throw at every start. */
bool isDecodableState (const juce::String& text)
{
    if (text.isEmpty())
        return true; // nothing stored: nothing is restored

    const auto dot = text.indexOfChar ('.');
    const auto count = text.substring (0, dot);

    if (dot <= 0 || dot > 10 || ! count.containsOnly ("0123456789"))
        return false;

    const auto bytes = count.getLargeIntValue();
    const auto characters = (juce::int64) (text.length() - dot - 1);
    return bytes <= std::numeric_limits<int>::max() && (bytes * 8 + 5) / 6 <= characters;
}
} // namespace

class StandaloneApp : public juce::JUCEApplication,
                      private juce::ChangeListener
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = kit::getUserApplicationDataFolder().getFullPathName();
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    static constexpr const char* noDisplayLine =
        "KW-7 cannot start: no graphical display could be opened (is DISPLAY set to a running X server?)";
    static constexpr const char* noAudioDeviceLine =
        "No audio device could be opened: KW-7 can neither record nor play until one is chosen under Options > Audio/MIDI Settings";

    void initialise (const juce::String&) override
    {
        if (! DisplayCheck::canOpenDisplay())
        {
            refuseToStartWithoutDisplay();
            return;
        }

        // Installed before the window exists, so a signal during start-up is not lost. The
        // handler only raises a flag and writes a byte that wakes the message thread, which acts
        // on the flag. Without a pipe the signals keep their default action.
        int ends[2] = { -1, -1 };
        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            signalPipeReadEnd = ends[0];
            quitSignalPipe = ends[1];
            juce::LinuxEventLoop::registerFdCallback (ends[0], [this] (int fd) { quitSignalArrived (fd); });

            struct sigaction action {};
            action.sa_handler = onQuitSignal;
            sigemptyset (&action.sa_mask);
            sigaction (SIGTERM, &action, nullptr);
            sigaction (SIGINT, &action, nullptr);
        }

        const auto setAside = setAsideUndecodableProperties();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);

        // Said once the processor's log exists.
        if (setAside.isNotEmpty())
            juce::Logger::writeToLog (setAside);

        fitWindowToItsScreen();
        // The window's own Options button follows the editor's rule: no focus from a click.
        KeyboardFocusRules::applyTo (*mainWindow);
        mainWindow->setVisible (true);

        mainWindow->getDeviceManager().addChangeListener (this);
        updateDeviceNotice();
    }

    void shutdown() override
    {
        // The pipe stays open: a signal may still arrive, and its byte then waits unread.
        if (signalPipeReadEnd >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (signalPipeReadEnd);
        if (mainWindow != nullptr)
            mainWindow->getDeviceManager().removeChangeListener (this);
        deviceNotice = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    /** The window's holder restores the stored state before anything else can look at it: a
        properties file whose state the framework cannot decode is moved aside, kept for a look,
        and the program starts with fresh properties. Returns the line to log, or nothing. */
    juce::String setAsideUndecodableProperties()
    {
        auto* settings = appProperties.getUserSettings();

        if (settings == nullptr || isDecodableState (settings->getValue ("filterState")))
            return {};

        const auto file = settings->getFile();
        appProperties.closeFiles(); // unchanged, so nothing is written back
        const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);

        if (! file.moveFileTo (kept))
            file.deleteFile();

        // A file that could be neither moved nor deleted still must not stop the start.
        if (auto* fresh = appProperties.getUserSettings(); fresh != nullptr && ! isDecodableState (fresh->getValue ("filterState")))
            fresh->removeValue ("filterState");

        return "The unreadable settings file was kept as: " + kept.getFullPathName();
    }

    /** Without a display no window can be made (the framework would crash trying): say so on
        stderr and in the log, and end with a failure code. */
    void refuseToStartWithoutDisplay()
    {
        std::cerr << noDisplayLine << std::endl;
        {
            // A crash found in an older log cannot be shown in a window either.
            kit::PluginLogger::setCrashAlert ([] (const juce::File& log) {
                std::cerr << "An earlier run of KW-7 crashed; its log is " << log.getFullPathName() << std::endl;
            });
            kit::PluginLogger log (Looper::getLoggerSettings());
            juce::Logger::writeToLog (noDisplayLine);
        }
        setApplicationReturnValue (1);
        quit();
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateDeviceNotice(); }

    /** Without an audio device the looper looks ready but nothing records or plays: a banner in
        the window says so, and opens the audio settings when clicked, until a device runs. */
    void updateDeviceNotice()
    {
        auto* processor = mainWindow != nullptr ? mainWindow->getAudioProcessor() : nullptr;
        auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;
        const bool noDevice = mainWindow != nullptr && mainWindow->getDeviceManager().getCurrentAudioDevice() == nullptr;

        if (! noDevice || editor == nullptr)
        {
            deviceNotice = nullptr;
            return;
        }
        if (deviceNotice == nullptr)
        {
            juce::Logger::writeToLog (noAudioDeviceLine);
            deviceNotice = std::make_unique<NoticeBanner>();
            deviceNotice->setText ("No audio device could be opened: KW-7 can neither record nor play.\n"
                                   "Click here, or Options > Audio/MIDI Settings, to choose one.");
            deviceNotice->onClick = [this] {
                if (mainWindow != nullptr)
                    mainWindow->pluginHolder->showAudioSettingsDialog();
            };
        }
        if (deviceNotice->getParentComponent() != editor)
        {
            editor->addAndMakeVisible (*deviceNotice);
            deviceNotice->toFront (false);
        }
    }

    /** The editor opens at its stored size, which a larger screen may have left: shrink it
        until the whole window, title bar included, fits the screen it opens on, and move the
        window inside that screen. */
    void fitWindowToItsScreen()
    {
        auto* processor = mainWindow->getAudioProcessor();
        auto* editor = processor != nullptr ? dynamic_cast<PluginEditor*> (processor->getActiveEditor()) : nullptr;
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (mainWindow->getBounds());
        if (editor == nullptr || display == nullptr)
            return;

        const auto area = display->userArea;
        const auto chrome = mainWindow->getBounds().getBottomRight() - mainWindow->getPosition()
                            - editor->getBounds().getBottomRight() + editor->getPosition();
        editor->fitWithin ({ area.getWidth() - chrome.x, area.getHeight() - chrome.y });

        // The window follows the editor's size; keep it all on the screen.
        const auto bounds = mainWindow->getBounds();
        mainWindow->setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - bounds.getWidth()), bounds.getX()),
                                        juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - bounds.getHeight()), bounds.getY()));
    }

    /** Message thread, when the signal pipe's read end fd has bytes: empties it and acts on the
        flag. A signal during start-up waits in the pipe until the message loop runs. */
    void quitSignalArrived (int fd)
    {
        char bytes[64];
        while (::read (fd, bytes, sizeof bytes) > 0) {}
        if (quitSignalled.exchange (false))
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    int signalPipeReadEnd = -1;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<NoticeBanner> deviceNotice;
};

START_JUCE_APPLICATION (StandaloneApp)
