#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/Action.h"
#include "processor/LinkInterface.h"
#include "ui/TransportLights.h"

class LooperController;
class TransportManager;

/** The face the transport button shows. */
enum class TriStateButtonState
{
    Play = 0,
    Record = 1,
    Overdub = 2,
    Stop = 3
};

/** "Play", "Record", "Overdub", "Stop"; empty outside the range. */
const char* toString (TriStateButtonState state) noexcept;

/**
    The big round transport button. It shows one face at a time, Record, Play, Overdub or
    Stop, always the next thing the looper can do, chosen from the enabled reports of the
    controller's Record, RecordMaster, Play, Overdub and Stop actions. While a Link session
    has peers the Record face is split: Record Master above, Record Slave below. The beat light
    lies in front of every face and lets clicks through to it.

    Message thread, except linkStateChanged, which arrives on a Link thread and only posts a
    new layout.
*/
class TriStateButton : public juce::Component,
                       public Action::Listener,
                       public LinkInterface::Listener
{
public:
    static constexpr const char* logPrefix = "Tri-State Button: Setting button state to ";

    TriStateButton (LooperController* controller, TransportManager* transport, ActionOnBeat* beatSource);
    ~TriStateButton() override;

    void resized() override;

    void setState (TriStateButtonState state);
    TriStateButtonState getState() const noexcept { return state; }

    void actionEnabledChanged (ActionID id, bool enabled) override;
    void linkStateChanged() override;

    juce::DrawableButton& getPlayButton() noexcept { return playButton; }
    juce::DrawableButton& getOverdubButton() noexcept { return overdubButton; }
    juce::DrawableButton& getStopButton() noexcept { return stopButton; }
    juce::DrawableButton& getRecordButton() noexcept { return recordButton; }
    juce::DrawableButton& getRecordMasterButton() noexcept { return recordMasterButton; }
    juce::DrawableButton& getRecordBackground() noexcept { return recordBackground; }
    juce::DrawableButton& getRecordSlaveButton() noexcept { return recordSlaveButton; }
    TransportLights& getLights() noexcept { return lights; }

protected:
    /** Whether the Record face is split: a Link session with at least one peer. */
    virtual bool isLinked() const;

private:
    /** The Play and Overdub faces' tooltips, for the looper's current state. */
    void updateTooltips();

    juce::DrawableButton playButton { "Play", juce::DrawableButton::ImageFitted };
    juce::DrawableButton overdubButton { "Overdub", juce::DrawableButton::ImageFitted };
    juce::DrawableButton stopButton { "Stop", juce::DrawableButton::ImageFitted };
    juce::DrawableButton recordButton { "Record", juce::DrawableButton::ImageFitted };
    juce::DrawableButton recordMasterButton { "Record Master", juce::DrawableButton::ImageFitted };
    juce::DrawableButton recordBackground { "Record", juce::DrawableButton::ImageFitted };
    juce::DrawableButton recordSlaveButton { "Record Slave", juce::DrawableButton::ImageFitted };

    LooperController* controller;
    TransportManager* transport;
    TransportLights lights;
    juce::SharedResourcePointer<LinkInterface> link;
    // Made here on the message thread: a Link thread only copies it.
    juce::Component::SafePointer<TriStateButton> safeThis;
    // Switching Link off (or on) while peers are there splits or joins the Record face without
    // any change of the peer count.
    kit::ScopedCallback linkSwitched;
    TriStateButtonState state = TriStateButtonState::Record;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriStateButton)
};
