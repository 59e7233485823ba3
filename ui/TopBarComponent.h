#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/Action.h"
#include "kit/KW7MainThreadAction.h"
#include "ui/ConnectionIndicators.h"
#include "ui/LoopExporter.h"

#include <functional>
#include <memory>

class LooperController;
class LoopBufferHistory;

/**
    The strip along the top of the editor: the pedal and Link indicators on the left; Mute,
    Solo, Metronome, Save and Settings on the right. Laid out on a 2200 x 125 design.

    Mute and Solo ask the looper for its actions and show "solomute_mute" and "solomute_solo",
    whoever changed them (this editor, the pedal, a number-mate, the host): a click never turns
    them by itself. Metronome is tied to "metronome_on_off". Save opens the export dialog.
    Settings shows or hides the editor's settings panel; its on-image says the panel is open.

    Message thread, except parameterChanged, which arrives on whatever thread changed the
    parameter (a host's audio thread among them) and only hands the value to the message thread.
*/
class TopBarComponent : public juce::Component,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public Action::Listener
{
public:
    static constexpr float designWidth = 2200.0f;
    static constexpr float designHeight = 125.0f;

    TopBarComponent (juce::AudioProcessorValueTreeState& parameters, LooperController* controller,
                     LoopBufferHistory* history, std::function<void()> settingsClicked);
    ~TopBarComponent() override;

    void resized() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void actionEnabledChanged (ActionID id, bool enabled) override;

    juce::DrawableButton& getSaveButton() noexcept { return saveButton; }
    juce::DrawableButton& getSettingsButton() noexcept { return settingsButton; }
    juce::DrawableButton& getMuteButton() noexcept { return muteButton; }
    juce::DrawableButton& getSoloButton() noexcept { return soloButton; }
    juce::DrawableButton& getMetronomeButton() noexcept { return metronomeButton; }
    HardwareConnectionComponent& getPedalIndicator() noexcept { return pedalIndicator; }
    LinkConnectionComponent& getLinkIndicator() noexcept { return linkIndicator; }
    LoopExporter* getExporter() noexcept { return exporter.get(); }

private:
    static constexpr ActionID listenedActions[] { ActionID::MuteOn, ActionID::MuteOff, ActionID::Solo,
                                                  ActionID::Unsolo, ActionID::NonExclusiveSolo, ActionID::NonExclusiveUnsolo };

    void showParameter (const juce::String& parameterID, bool on);

    juce::DrawableButton saveButton { "Save", juce::DrawableButton::ImageStretched };
    juce::DrawableButton settingsButton { "Settings", juce::DrawableButton::ImageStretched };
    juce::DrawableButton muteButton { "Mute", juce::DrawableButton::ImageStretched };
    juce::DrawableButton soloButton { "Solo", juce::DrawableButton::ImageStretched };
    juce::DrawableButton metronomeButton { "Metronome", juce::DrawableButton::ImageStretched };
    std::unique_ptr<juce::ButtonParameterAttachment> metronomeAttachment;
    HardwareConnectionComponent pedalIndicator;
    LinkConnectionComponent linkIndicator;
    juce::AudioProcessorValueTreeState& parameters;
    LooperController* controller;
    std::unique_ptr<LoopExporter> exporter;

    // Mute and solo changes made off the message thread travel through the process's lock-free
    // queue (no allocation, so a host's audio thread may change them); the guard drops any still
    // queued when the bar goes.
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopBarComponent)
};
