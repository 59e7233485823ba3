// The standalone program: JUCE's standalone plug-in window around the looper, with its
// properties file beside our other files and a clean shutdown on SIGTERM and SIGINT.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "kit/AppDataFolder.h"
#include "ui/PluginEditor.h"

#include <csignal>

namespace
{
std::atomic<bool> quitSignalled { false };

extern "C" void onQuitSignal (int)
{
    quitSignalled.store (true);
}
} // namespace

class StandaloneApp : public juce::JUCEApplication,
                      private juce::Timer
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

    void initialise (const juce::String&) override
    {
        // Installed before the window exists, so a signal during start-up is not lost. The
        // handler only raises a flag; the message thread acts on it.
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        sigaction (SIGTERM, &action, nullptr);
        sigaction (SIGINT, &action, nullptr);

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        fitWindowToItsScreen();
        mainWindow->setVisible (true);

        startTimer (50);
    }

    void shutdown() override
    {
        stopTimer();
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

    void timerCallback() override
    {
        if (quitSignalled.exchange (false))
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

START_JUCE_APPLICATION (StandaloneApp)
