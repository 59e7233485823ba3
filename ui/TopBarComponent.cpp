/*
 * Draws the editor's top strip and wires each control to its source. Metronome is bound through a
 * parameter attachment. Mute and Solo follow the solo/mute parameters through a listener, and a
 * click only sends a looper action. The controller's enabled reports enable or disable the
 * buttons. The listeners and the guard that are added in the constructor are removed in the
 * destructor before the bar goes.
 */
#include "ui/TopBarComponent.h"

#include "engine/MetronomeProcessor.h"
#include "processor/LooperController.h"
#include "processor/SoloMuteProcessor.h"
#include "ui/ResourceDrawables.h"

TopBarComponent::TopBarComponent (juce::AudioProcessorValueTreeState& p, LooperController* c,
                                  LoopBufferHistory* history, std::function<void()> settingsClicked)
    : parameters (p),
      controller (c)
{
    setName ("Top Bar");
    // Only the indicators and buttons take the mouse; the rest of the strip lets it through.
    setInterceptsMouseClicks (false, true);
    // Without a history there is no exporter, and the Save button stays visible but its click does
    // nothing.
    if (history != nullptr)
        exporter = std::make_unique<LoopExporter> (*history);

    setupDrawableButton (metronomeButton, "metro_disabled_svg", "metro_enabled_svg");
    addAndMakeVisible (metronomeButton);
    // If the parameter state has no metronome parameter, the button is left unattached and only
    // toggles its own image.
    if (auto* metronome = parameters.getParameter (MetronomeProcessor::paramID))
        metronomeAttachment = std::make_unique<juce::ButtonParameterAttachment> (*metronome, metronomeButton, parameters.undoManager);
    metronomeButton.setTooltip ("Intelligent metronome, stops when recording new tempo.");

    setupDrawableButton (saveButton, "save_svg", "");
    saveButton.setClickingTogglesState (false);
    addAndMakeVisible (saveButton);
    // The click is the only trigger: with clicking-toggles-state off, the Save face never stays
    // on.
    saveButton.onClick = [this]
    {
        if (exporter != nullptr)
            exporter->exportLoop();
    };
    saveButton.setTooltip ("Save the current loop buffer to a file.");

    setupDrawableButton (settingsButton, "settings_disabled_svg", "settings_enabled_svg");
    addAndMakeVisible (settingsButton);
    settingsButton.onClick = std::move (settingsClicked);
    settingsButton.setTooltip ("Open the settings window.");

    // Mute and Solo show their parameters and are set only from them: a click asks for the action.
    setupDrawableButton (muteButton, "mute_disabled_svg", "mute_enabled_svg");
    addAndMakeVisible (muteButton);
    muteButton.setTooltip ("Mute/Unmute the looper");
    // With toggling off, a click leaves the image alone; only showParameter changes it, once the
    // parameter has actually moved.
    muteButton.setClickingTogglesState (false);
    muteButton.onClick = [this]
    {
        if (controller != nullptr)
            controller->performAction (ActionID::ToggleMute, ActionSource::GUIAction);
    };

    setupDrawableButton (soloButton, "solo_disabled_svg", "solo_enabled_svg");
    addAndMakeVisible (soloButton);
    soloButton.setTooltip ("Solo/Unsolo the looper (CMD + Click for exclusive mode)");
    soloButton.setClickingTogglesState (false);
    soloButton.onClick = [this]
    {
        // Ctrl on Linux and Windows, Cmd on macOS: an exclusive solo.
        const bool exclusive = juce::Desktop::getInstance().getMainMouseSource().getCurrentModifiers().isCommandDown();
        if (controller != nullptr)
            controller->performAction (exclusive ? ActionID::ToggleSolo : ActionID::NonExclusiveToggleSolo, ActionSource::GUIAction);
    };

    // Each listener is added first and the current value is then pushed through parameterChanged,
    // so the buttons start out showing the parameters just as a later change would.
    for (const auto* id : { SoloMuteProcessor::muteParamID, SoloMuteProcessor::soloParamID })
    {
        parameters.addParameterListener (id, this);
        if (auto* value = parameters.getRawParameterValue (id))
            parameterChanged (id, value->load());
    }

    addAndMakeVisible (linkIndicator);
    linkIndicator.setName ("Link Connection");
    linkIndicator.setTooltip ("Shows if Ableton Link is connected.");
    addAndMakeVisible (pedalIndicator);
    pedalIndicator.setName ("Kettlewisp Connection");
    pedalIndicator.setTooltip ("Shows if a Kettlewisp pedal is connected.");

    // Six actions are listened for, but actionEnabledChanged only acts on MuteOn/MuteOff and
    // Solo/Unsolo; the non-exclusive reports leave both buttons as they are.
    if (controller != nullptr)
        for (auto id : listenedActions)
            controller->addActionListener (id, this);
}

TopBarComponent::~TopBarComponent()
{
    // After this returns no thread is inside parameterChanged (the parameter's listener list
    // is locked), and whatever it queued is dropped by the guard.
    parameters.removeParameterListener (SoloMuteProcessor::muteParamID, this);
    parameters.removeParameterListener (SoloMuteProcessor::soloParamID, this);
    queuedWorkGuard.invalidate();

    if (controller != nullptr)
        for (auto id : listenedActions)
            controller->removeActionListener (id, this);
}

void TopBarComponent::showParameter (const juce::String& parameterID, bool on)
{
    // Any id other than the mute one lands on Solo; parameterChanged has already filtered out
    // every other id.
    auto& button = parameterID == SoloMuteProcessor::muteParamID ? muteButton : soloButton;
    button.setToggleState (on, juce::dontSendNotification);
}

void TopBarComponent::parameterChanged (const juce::String& parameterID, float newValue)
{
    const bool isMute = parameterID == SoloMuteProcessor::muteParamID;
    if (! isMute && parameterID != SoloMuteProcessor::soloParamID)
        return;

    // Any non-zero normalised value counts as on, so 0.5 lights the button just as 1.0 does.
    const bool on = newValue != 0.0f;
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        showParameter (parameterID, on);
    else
        mainThreadAction->call (queuedWorkGuard.wrap ([this, isMute, on] {
            showParameter (isMute ? SoloMuteProcessor::muteParamID : SoloMuteProcessor::soloParamID, on);
        }));
}

void TopBarComponent::actionEnabledChanged (ActionID id, bool enabled)
{
    if (id == ActionID::MuteOn || id == ActionID::MuteOff)
        muteButton.setEnabled (enabled);
    else if (id == ActionID::Solo || id == ActionID::Unsolo)
        soloButton.setEnabled (enabled);
}

void TopBarComponent::resized()
{
    // Every child is placed in 2200 x 125 design units and scaled on each axis on its own. For
    // example, at 1100 x 62.5 the scale is 0.5 on both axes, so Mute lands at x = (int) 798.5 =
    // 798. The casts truncate, so edges can drift a pixel.
    const auto sx = (float) getWidth() / designWidth;
    const auto sy = (float) getHeight() / designHeight;
    const auto place = [sx, sy] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds ((int) (x * sx), (int) (y * sy), (int) (w * sx), (int) (h * sy));
    };

    place (pedalIndicator, 33.6f, 27.8f, 72.36f, 72.66f);
    place (linkIndicator, 123.6f, 27.8f, 72.36f, 72.66f);
    place (muteButton, 1597.0f, 24.8f, 51.0f, 69.0f);
    place (soloButton, 1706.0f, 24.8f, 51.0f, 69.0f);
    place (metronomeButton, 1808.0f, 24.8f, 50.36f, 69.0f);
    place (saveButton, 1929.0f, 27.8f, 72.5f, 73.0f);
    place (settingsButton, 2062.0f, 22.1f, 75.1f, 75.2f);
}
