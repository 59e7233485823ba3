/*
 * Draws the transport button as seven image buttons of which one face is visible at a time. The
 * controller's enabled reports pick the face and refresh the Play/Overdub tooltips, and clicks
 * send the face's action back. Link reports and switches re-run resized, which either splits the
 * Record face into Master and Slave or shows the plain Record button.
 */
#include "ui/TriStateButton.h"

#include "engine/TransportManager.h"
#include "processor/LooperController.h"
#include "ui/ResourceDrawables.h"

namespace
{
constexpr ActionID watchedActions[] { ActionID::Record, ActionID::RecordMaster, ActionID::Play, ActionID::Overdub, ActionID::Stop };
} // namespace

const char* toString (TriStateButtonState state) noexcept
{
    // The order follows the enum's values 0 to 3, so the cast index picks the matching name.
    static constexpr const char* names[] { "Play", "Record", "Overdub", "Stop" };
    const auto index = (int) state;
    return index >= 0 && index < 4 ? names[index] : "";
}

TriStateButton::TriStateButton (LooperController* c, TransportManager* t, ActionOnBeat* beatSource)
    : controller (c), transport (t), lights (beatSource)
{
    struct SubButton
    {
        juce::DrawableButton& button;
        const char* image;
        bool rasterise;
        const char* tooltip;
        std::optional<ActionID> action;
    };
    // Record Slave sends the same Record action as the plain Record face, and the background has
    // no action, so clicks on it do nothing. Only the first two entries are rasterised.
    const SubButton subButtons[] {
        { recordButton, "record_svg", true, "Start recording a new loop.", ActionID::Record },
        { recordBackground, "record_bg_svg", true, "Start recording a new loop.", std::nullopt },
        { recordMasterButton, "record_master_svg", false, "Start recording a new loop and have the DAW sync.", ActionID::RecordMaster },
        { recordSlaveButton, "record_slave_svg", false, "Start recording a new loop and sync to the DAW.", ActionID::Record },
        { playButton, "play_svg", false, nullptr, ActionID::Play },
        { overdubButton, "overdub_svg", false, nullptr, ActionID::Overdub },
        { stopButton, "stop_svg", false, nullptr, ActionID::Stop },
    };

    for (const auto& sub : subButtons)
    {
        setupDrawableButton (sub.button, sub.image, "", sub.rasterise);
        addAndMakeVisible (sub.button);
        if (sub.tooltip != nullptr)
            sub.button.setTooltip (sub.tooltip);
        if (sub.action.has_value())
            sub.button.onClick = [this, id = *sub.action]
            {
                if (controller != nullptr)
                    controller->performAction (id, ActionSource::GUIAction);
            };
    }

    // The beat light lies in front of every face, so a musician waiting for a quantised start
    // sees the grid coming; it takes no clicks (they reach the face under it).
    addAndMakeVisible (lights);

    if (controller != nullptr)
        for (auto id : watchedActions)
            controller->addActionListener (id, this);

    // Set before the Link listener is added, so a Link callback always finds a pointer to copy.
    safeThis = this;
    link->addListener (this);
    // This runs resized directly, so the split or join happens even when the peer count stays the
    // same.
    linkSwitched = link->linkEnabledChanged.connect ([this] (bool) { resized(); });
}

TriStateButton::~TriStateButton()
{
    if (controller != nullptr)
        for (auto id : watchedActions)
            controller->removeActionListener (id, this);
    // Once this returns no Link thread calls us any more; a layout already posted holds only
    // a safe pointer.
    link->removeListener (this);
}

bool TriStateButton::isLinked() const
{
    return link->isLinkActive();
}

void TriStateButton::setState (TriStateButtonState s)
{
    juce::Logger::writeToLog (juce::String (logPrefix) + toString (s));
    state = s;

    const bool record = s == TriStateButtonState::Record;
    overdubButton.setVisible (s == TriStateButtonState::Overdub);
    // All four Record parts are shown together; resized gives the ones the current Link mode does
    // not use zero bounds, so only the right ones can be seen.
    for (auto* b : { &recordButton, &recordBackground, &recordMasterButton, &recordSlaveButton })
        b->setVisible (record);
    playButton.setVisible (s == TriStateButtonState::Play);
    stopButton.setVisible (s == TriStateButtonState::Stop);
    repaint();
}

void TriStateButton::actionEnabledChanged (ActionID id, bool enabled)
{
    // Tooltips are refreshed on every report, disabled ones included, but only an enabled report
    // changes the face.
    updateTooltips();
    if (! enabled)
        return;

    switch (id)
    {
        case ActionID::Record:
            setState (TriStateButtonState::Record);
            break;
        case ActionID::Play:
            setState (TriStateButtonState::Play);
            break;
        case ActionID::Overdub:
            setState (TriStateButtonState::Overdub);
            break;
        case ActionID::Stop:
            // An enabled Stop turns the face to Stop only while a first loop records and will stop
            // afterwards; in every other state the face stays as it is. An enabled RecordMaster
            // likewise changes nothing here.
            if (transport != nullptr && transport->getState() == TransportState::Recording
                && transport->getAfterRecordingMode() == TransportState::Stopped)
            {
                setState (TriStateButtonState::Stop);
                stopButton.setTooltip ("Stop recording the current loop.");
            }
            break;
        default:
            break;
    }
}

void TriStateButton::updateTooltips()
{
    // What a click does now, which the looper's state alone decides: "action_after_recording"
    // only decides which of Play, Overdub and Stop may end a first loop, and a change of it
    // while nothing records reports nothing (so a tooltip taken from it would go stale).
    const bool firstLoop = controller != nullptr ? controller->getLooperState() == LooperState::Recording
                                                 : transport != nullptr && transport->getState() == TransportState::Recording;
    const bool overdub = controller != nullptr && controller->getLooperState() == LooperState::Overdubbing;

    playButton.setTooltip (firstLoop || overdub ? "Stop recording the current loop and start playback."
                                                : "Start playing back the loop.");
    overdubButton.setTooltip (firstLoop ? "Stop recording the current loop and start overdubbing."
                                        : "Start recording an overdub on the next loop.");
}

void TriStateButton::linkStateChanged()
{
    // The copied safe pointer is checked on the message thread; if the button is gone by then, the
    // posted layout does nothing.
    juce::MessageManager::callAsync ([safe = safeThis]
    {
        if (auto* button = safe.getComponent())
            button->resized();
    });
}

void TriStateButton::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    lights.setBounds (0, 0, w, h);

    if (isLinked())
    {
        recordBackground.setBounds (0, 0, w, h);
        // Sending the background to the back keeps the Master and Slave halves, and the light,
        // drawn over it.
        recordBackground.toBack();
        // For example, with a 200 x 200 button: a = 37, b = 3, the inner area is 126 x 126 and top
        // = 63. Master then sits at (37, 40, 126, 63) and Slave at (37, 97, 126, 63). The jmax
        // calls keep the inner sizes at zero or more on very small bounds.
        const auto a = juce::roundToInt ((float) h * 0.185f);
        const auto b = juce::roundToInt ((float) h * 0.015f);
        const auto innerW = juce::jmax (0, w - 2 * a);
        const auto innerH = juce::jmax (0, h - 2 * a);
        const auto top = innerH / 2;
        recordMasterButton.setBounds (a, a + b, innerW, top);
        recordSlaveButton.setBounds (a, a + top - b, innerW, innerH - top);
        recordButton.setBounds (0, 0, 0, 0);
    }
    else
    {
        recordButton.setBounds (0, 0, w, h);
        for (auto* sub : { &recordBackground, &recordMasterButton, &recordSlaveButton })
            sub->setBounds (0, 0, 0, 0);
    }

    for (auto* sub : { &overdubButton, &stopButton, &playButton })
        sub->setBounds (0, 0, w, h);
}
