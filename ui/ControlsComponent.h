#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "kit/LNFAllocator.h"
#include "kit/KW7MainThreadAction.h"
#include "ui/ClearComp.h"
#include "ui/DoubleHalfComp.h"
#include "ui/StopComp.h"
#include "ui/TransportComp.h"
#include "ui/UndoRedoComp.h"

/**
    The editor's lower band: Reverse, the stop pair, Double/Half, the transport button with the
    feedback knob, Undo/Redo, the clear pair and Scramble, in one row laid out on a 2200 x 525.5
    design. Draws nothing itself: the editor's background shows through.

    Message thread, except parameterChanged, which arrives on whatever thread changed "reverse"
    (a host's audio thread among them) and only hands the new value to the message thread.
*/
class ControlsComponent : public juce::Component,
                          public juce::AudioProcessorValueTreeState::Listener,
                          public Action::Listener
{
public:
    static constexpr float designWidth = 2200.0f;
    static constexpr float designHeight = 525.5f;

    ControlsComponent (juce::AudioProcessorValueTreeState& parameters, LooperController* controller,
                       TransportManager* transport, TooltipComp* tooltip, ActionOnBeat* beatSource);
    ~ControlsComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void actionEnabledChanged (ActionID id, bool enabled) override;

    juce::DrawableButton& getReverseButton() noexcept { return reverseButton; }
    juce::DrawableButton& getScrambleButton() noexcept { return scrambleButton; }
    StopComp& getStopComp() noexcept { return stopComp; }
    DoubleHalfComp& getDoubleHalfComp() noexcept { return doubleHalfComp; }
    TransportComp& getTransportComp() noexcept { return transportComp; }
    UndoRedoComp& getUndoRedoComp() noexcept { return undoRedoComp; }
    ClearComp& getClearComp() noexcept { return clearComp; }

private:
    void setReverseShown (bool on);

    juce::AudioProcessorValueTreeState& parameters;
    LooperController* controller;
    juce::DrawableButton reverseButton { "Reverse", juce::DrawableButton::ImageFitted };
    juce::SharedResourcePointer<kit::LNFAllocator> lookAndFeelStore;
    StopComp stopComp;
    DoubleHalfComp doubleHalfComp;
    TransportComp transportComp;
    UndoRedoComp undoRedoComp;
    ClearComp clearComp;
    juce::DrawableButton scrambleButton { "Scramble", juce::DrawableButton::ImageFitted };

    // "reverse" changes made off the message thread travel through the process's lock-free
    // queue (no allocation, so a host's audio thread may change it); the guard drops any still
    // queued when the panel goes.
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsComponent)
};
