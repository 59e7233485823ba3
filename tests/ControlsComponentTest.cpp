// The looper's face: the transport button's faces, the feedback knob, the controls panel's
// buttons and their enabled flags, parameter changes from other threads, and the editor
// closed and reopened while the processor runs.
#include <gtest/gtest.h>

#include "processor/Looper.h"
#include "support/CapturingLogger.h"
#include "support/ControllerRig.h"
#include "support/DesktopInput.h"
#include "support/EditorHelpers.h"
#include "support/TestHelpers.h"
#include "ui/AppLookAndFeel.h"
#include "ui/ControlsComponent.h"
#include "ui/PluginEditor.h"
#include "ui/TooltipComp.h"

#include <atomic>
#include <map>
#include <thread>

namespace
{
using A = ActionID;
using Face = TriStateButtonState;

/** The transport button with a stand-in for a Link session that has peers. */
struct FakeLinkButton : TriStateButton
{
    using TriStateButton::TriStateButton;
    bool linked = false;
    bool isLinked() const override { return linked; }
};

enum class AfterRecording { Play = 0, Overdub = 1, Stop = 2 };

/** recordLoop() stops the first recording with Play; with another after-recording choice the
    first loop is made under PLAY and the choice is set afterwards. */
void driveTo (ControllerRig& rig, LooperState state, AfterRecording after)
{
    if (state == LooperState::Recording || state == LooperState::Cleared)
    {
        rig.setChoice ("action_after_recording", (int) after);
        rig.driveTo (state);
        return;
    }
    rig.driveTo (LooperState::Playing);
    rig.setChoice ("action_after_recording", (int) after);
    rig.settle();
    if (state == LooperState::Stopped)
    {
        rig.request (A::Stop);
        rig.settle();
    }
    else if (state == LooperState::Overdubbing)
    {
        rig.overdub();
    }
}

juce::DrawableButton& faceButton (TriStateButton& b)
{
    switch (b.getState())
    {
        case Face::Play: return b.getPlayButton();
        case Face::Overdub: return b.getOverdubButton();
        case Face::Stop: return b.getStopButton();
        case Face::Record: break;
    }
    return b.getRecordButton();
}

juce::StringArray faceLines (const CapturingLogger& log)
{
    juce::StringArray lines;
    for (const auto& l : log.lines())
        if (l.startsWith (TriStateButton::logPrefix))
            lines.add (l.fromFirstOccurrenceOf (TriStateButton::logPrefix, false, false));
    return lines;
}

/** A controls panel over a rig, sized like the editor's at its default size. */
struct PanelRig : ControllerRig
{
    PanelRig()
    {
        strip.setBounds (0, 0, 600, 40);
        panel.setBounds (0, 0, 953, 227);
        panel.setVisible (true);
    }

    TriStateButton& bigButton() { return panel.getTransportComp().getTriStateButton(); }
    FeedbackSlider& knob() { return panel.getTransportComp().getSlider(); }

    TooltipComp strip;
    ControlsComponent panel { looper.parameters, looper.controller.get(), &transport(), &strip, &looper.beatNotifier };
};
} // namespace

TEST (TriStateButton, faceTooltipAndLogLineFollowTheEnabledReportsInEveryState)
{
    struct Case
    {
        LooperState state;
        AfterRecording after;
        Face face;
        const char* tooltip;
        juce::StringArray lines; // of a button created in that state
    };
    const char* startRecording = "Start recording a new loop.";
    const char* stopAndPlay = "Stop recording the current loop and start playback.";
    const char* play = "Start playing back the loop.";
    const char* stopAndOverdub = "Stop recording the current loop and start overdubbing.";
    const char* overdubNext = "Start recording an overdub on the next loop.";
    const char* stopRecording = "Stop recording the current loop.";
    using S = LooperState;
    using R = AfterRecording;
    const Case cases[] {
        { S::Cleared, R::Play, Face::Record, startRecording, { "Record" } },
        { S::Cleared, R::Overdub, Face::Record, startRecording, { "Record" } },
        { S::Cleared, R::Stop, Face::Record, startRecording, { "Record" } },
        { S::Stopped, R::Play, Face::Play, play, { "Play" } },
        { S::Stopped, R::Overdub, Face::Play, play, { "Play" } },
        { S::Stopped, R::Stop, Face::Play, play, { "Play" } },
        { S::Playing, R::Play, Face::Overdub, overdubNext, { "Overdub" } },
        { S::Playing, R::Overdub, Face::Overdub, overdubNext, { "Overdub" } },
        { S::Playing, R::Stop, Face::Overdub, overdubNext, { "Overdub" } },
        { S::Recording, R::Play, Face::Play, stopAndPlay, { "Play" } },
        { S::Recording, R::Overdub, Face::Overdub, stopAndOverdub, { "Overdub" } },
        { S::Recording, R::Stop, Face::Stop, stopRecording, { "Stop" } },
        { S::Overdubbing, R::Play, Face::Play, stopAndPlay, { "Play" } },
        { S::Overdubbing, R::Overdub, Face::Play, stopAndPlay, { "Play" } },
        // Registration reports Play before Stop, so Stop is the last face.
        { S::Overdubbing, R::Stop, Face::Stop, stopRecording, { "Play", "Stop" } },
    };

    for (const auto& c : cases)
        for (bool linked : { false, true })
        {
            SCOPED_TRACE (juce::String (toString (c.state)) + " after recording " + juce::String ((int) c.after) + (linked ? " linked" : ""));
            ControllerRig rig;

            // One button watches from the start, another is made in the state.
            FakeLinkButton live (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);
            live.linked = linked;
            live.setBounds (0, 0, 410, 410);
            driveTo (rig, c.state, c.after);
            ASSERT_EQ (rig.controller().getLooperState(), c.state);

            CapturingLogger log;
            FakeLinkButton made (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);
            made.linked = linked;
            made.setBounds (0, 0, 410, 410);
            EXPECT_EQ (faceLines (log), c.lines);

            // A tooltip says what a click does in this state, whatever the choice was when the
            // live button last heard of the looper.
            for (auto* button : { &made, &live })
            {
                EXPECT_EQ (faceButton (*button).getTooltip(), c.tooltip);
                EXPECT_EQ (button->getState(), c.face);
                EXPECT_TRUE (faceButton (*button).isVisible());

                // Exactly the face's sub-buttons show; the record ones show together.
                const bool record = c.face == Face::Record;
                EXPECT_EQ (button->getPlayButton().isVisible(), c.face == Face::Play);
                EXPECT_EQ (button->getOverdubButton().isVisible(), c.face == Face::Overdub);
                EXPECT_EQ (button->getStopButton().isVisible(), c.face == Face::Stop);
                for (auto* sub : { &button->getRecordButton(), &button->getRecordMasterButton(),
                                   &button->getRecordSlaveButton(), &button->getRecordBackground() })
                    EXPECT_EQ (sub->isVisible(), record);

                // The split record layout depends on Link only; the face does not.
                EXPECT_EQ (button->getRecordButton().getBounds().isEmpty(), linked);
                EXPECT_EQ (button->getRecordMasterButton().getBounds().isEmpty(), ! linked);
            }
        }
}

// "action_after_recording" changed while nothing records reports nothing to the button. The
// Play and Overdub tooltips of a stopped or playing looper must not depend on it, then: they say
// what a click does, which the choice does not change (it used to pick them, so they kept the
// choice of the last report).
TEST (TriStateButton, theTooltipsOfALooperThatIsNotRecordingStayTrueWhenTheAfterRecordingChoiceChanges)
{
    const juce::String play = "Start playing back the loop.";
    const juce::String overdubNext = "Start recording an overdub on the next loop.";
    for (const auto state : { LooperState::Stopped, LooperState::Playing })
        for (const auto from : { AfterRecording::Play, AfterRecording::Overdub, AfterRecording::Stop })
            for (const auto to : { AfterRecording::Play, AfterRecording::Overdub, AfterRecording::Stop })
            {
                SCOPED_TRACE (juce::String (toString (state)) + " from " + juce::String ((int) from) + " to " + juce::String ((int) to));
                ControllerRig rig;
                driveTo (rig, state, from);
                TriStateButton live (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);

                rig.setChoice ("action_after_recording", (int) to);
                rig.settle();
                TriStateButton made (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);

                for (auto* button : { &live, &made })
                {
                    EXPECT_EQ (button->getPlayButton().getTooltip(), play);
                    EXPECT_EQ (button->getOverdubButton().getTooltip(), overdubNext);
                }
            }
}

TEST (TriStateButton, disabledReportsChangeNothingAndRepeatedReportsLogAgain)
{
    ControllerRig rig;
    rig.recordLoop();
    FakeLinkButton button (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);
    ASSERT_EQ (button.getState(), Face::Overdub);

    CapturingLogger log;
    for (auto id : { A::Record, A::RecordMaster, A::Play, A::Overdub, A::Stop })
        button.actionEnabledChanged (id, false);
    EXPECT_EQ (button.getState(), Face::Overdub);
    EXPECT_TRUE (faceLines (log).isEmpty());

    button.actionEnabledChanged (A::Overdub, true);
    button.actionEnabledChanged (A::Overdub, true);
    EXPECT_EQ (faceLines (log), juce::StringArray ({ "Overdub", "Overdub" }));

    button.actionEnabledChanged (A::Stop, true); // playing, not recording: ignored
    button.actionEnabledChanged (A::RecordMaster, true);
    EXPECT_EQ (button.getState(), Face::Overdub);
    EXPECT_EQ (faceLines (log).size(), 2);

    EXPECT_STREQ (toString (Face::Overdub), "Overdub");
    EXPECT_STREQ (toString ((Face) 4), "");
    EXPECT_STREQ (toString ((Face) -1), "");
}

TEST (TriStateButton, linkedRecordFaceSplitsIntoMasterAndSlaveHalves)
{
    ControllerRig rig;
    FakeLinkButton button (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);
    button.setBounds (0, 0, 410, 410);
    button.setVisible (true);
    EXPECT_EQ (button.getRecordButton().getBounds(), juce::Rectangle<int> (0, 0, 410, 410));

    // A peer joins: the Link thread only posts; the layout changes on the message thread.
    button.linked = true;
    std::thread ([&] { button.linkStateChanged(); }).join();
    EXPECT_FALSE (button.getRecordButton().getBounds().isEmpty());
    ASSERT_TRUE (waitUntil ([&] { return button.getRecordButton().getBounds().isEmpty(); }));

    // a = round (410 x 0.185) = 76, b = round (410 x 0.015) = 6, inner 258 x 258, top half 129.
    EXPECT_EQ (button.getRecordBackground().getBounds(), juce::Rectangle<int> (0, 0, 410, 410));
    EXPECT_EQ (button.getRecordMasterButton().getBounds(), juce::Rectangle<int> (76, 82, 258, 129));
    EXPECT_EQ (button.getRecordSlaveButton().getBounds(), juce::Rectangle<int> (76, 199, 258, 129));
    EXPECT_EQ (button.getChildren().getFirst(), &button.getRecordBackground());
    EXPECT_EQ (button.getState(), Face::Record);

    // What a press reaches: the master half, the slave half (in front where they overlap),
    // and the rim, which does nothing.
    EXPECT_EQ (button.getComponentAt (205, 100), &button.getRecordMasterButton());
    EXPECT_EQ (button.getComponentAt (205, 203), &button.getRecordSlaveButton());
    EXPECT_EQ (button.getComponentAt (205, 300), &button.getRecordSlaveButton());
    EXPECT_EQ (button.getComponentAt (20, 205), &button.getRecordBackground());
    {
        CapturingLogger log;
        click (button.getRecordBackground());
        EXPECT_EQ (log.lines().joinIntoString ("\n").indexOf ("requested"), -1);
    }
    {
        CapturingLogger log;
        click (button.getRecordMasterButton());
        EXPECT_TRUE (requested (log, A::RecordMaster));
        rig.blocks (1);
        EXPECT_EQ (rig.controller().getLooperState(), LooperState::Recording);
    }

    // The last peer leaves: the single face fills the button again.
    button.linked = false;
    button.linkStateChanged();
    ASSERT_TRUE (waitUntil ([&] { return ! button.getRecordButton().getBounds().isEmpty(); }));
    EXPECT_EQ (button.getRecordButton().getBounds(), juce::Rectangle<int> (0, 0, 410, 410));
    EXPECT_TRUE (button.getRecordMasterButton().getBounds().isEmpty());
}

TEST (TriStateButton, aLayoutPostedFromALinkThreadIsDroppedWithTheButton)
{
    ControllerRig rig;
    auto button = std::make_unique<FakeLinkButton> (&rig.controller(), &rig.transport(), &rig.looper.beatNotifier);
    std::thread ([&] { button->linkStateChanged(); }).join();
    button.reset();
    pumpMessages (50); // would lay out a deleted button
    SUCCEED();
}

TEST (TransportLights, aBeatFadesTheGlowInAndOutAgain)
{
    ActionOnBeat beats;
    auto lights = std::make_unique<TransportLights> (&beats);
    lights->setBounds (0, 0, 100, 100);
    EXPECT_EQ (lights->getCircle().getBounds(), juce::Rectangle<int> (0, 0, 100, 100));

    lights->onBeat (1);
    EXPECT_TRUE (lights->getCircle().isVisible());
    ASSERT_TRUE (waitUntil ([&] { return ! lights->getCircle().isVisible(); }));

    // A light closed between a beat and its fade-out leaves nothing behind.
    lights->onBeat (2);
    lights.reset();
    pumpMessages (TransportLights::fadeOutDelayMs + 100);
}

// On a playing loop the beat light flashes in front of the transport button's face, on the
// window, and a click through the lit glow still presses the face.
TEST (TransportLights, flashInFrontOfTheFaceOnAPlayingLoopAndLetItsClicksThrough)
{
    ControllerRig rig;
    std::unique_ptr<PluginEditor> editor (dynamic_cast<PluginEditor*> (rig.looper.createEditor()));
    DesktopInput window (*editor);
    auto& button = editor->getControls().getTransportComp().getTriStateButton();
    auto& lights = button.getLights();
    auto& glow = lights.getCircle();

    ASSERT_EQ (lights.getParentComponent(), &button);
    EXPECT_EQ (button.getChildren().getLast(), &lights) << "the light lies behind a face";
    EXPECT_EQ (lights.getBounds(), button.getLocalBounds());
    EXPECT_TRUE (lights.isShowing());
    EXPECT_FALSE (glow.isVisible()) << "lit before any beat";

    rig.recordLoop();
    ASSERT_EQ (button.getState(), Face::Overdub);
    ASSERT_TRUE (waitUntil ([&] {
        rig.blocks (4);
        return glow.isShowing();
    })) << "no beat lit the light on a playing loop";
    if (const auto* folder = std::getenv ("KW7_SCREENSHOT_DIR"))
    {
        // The editor as the fade-in peaks, for looking at.
        waitUntil ([&] { return glow.getAlpha() > 0.9f || ! glow.isVisible(); }, 1000);
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (folder).getChildFile ("beat-light-playing-loop.png"));
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (editor->createComponentSnapshot (editor->getLocalBounds()), out);
    }

    // What is painted: the glow whitens the middle of the face.
    auto centreBrightness = [&] {
        const auto image = button.createComponentSnapshot (button.getLocalBounds());
        return image.getPixelAt (button.getWidth() / 2, button.getHeight() / 2).getBrightness();
    };
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&glow, false);
    glow.setAlpha (1.0f);
    glow.setVisible (true);
    const auto lit = centreBrightness();
    glow.setVisible (false);
    const auto dark = centreBrightness();
    EXPECT_GT (lit, dark + 0.2f);

    glow.setVisible (true);
    CapturingLogger log;
    window.click (button);
    EXPECT_EQ (log.countOf ("ActionID Overdub from source GUIAction requested..."), 1) << "the glow took the click";

    // No block runs any more, so no new beat comes: the fade-outs the last beats scheduled run
    // now, and none is left pending when the test ends.
    pumpMessages (TransportLights::fadeOutDelayMs + 100);
}

TEST (FeedbackSlider, onlyTheThumbTakesTheMouseAndTheRestReachesTheButton)
{
    ControllerRig rig;
    TooltipComp strip;
    TransportComp comp (rig.looper.parameters, &rig.controller(), &rig.transport(), &strip, &rig.looper.beatNotifier);
    comp.setBounds (0, 0, 525, 525);
    comp.setVisible (true);
    auto& knob = comp.getSlider();
    auto& button = comp.getTriStateButton();

    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (57, 57, 410, 410));
    EXPECT_EQ (FeedbackSlider::ringDiameter (525), 487);
    EXPECT_EQ (comp.getChildren().getLast(), &knob);

    // Thumb centres for the whole-pixel ring (19, 19, 487, 487): nine, twelve and three o'clock.
    const std::pair<double, juce::Point<float>> thumbs[] {
        { 0.0, { 19.0f, 262.5f } }, { 0.5, { 262.5f, 19.0f } }, { 1.0, { 506.0f, 262.5f } },
    };
    const auto half = 525.0f * 10.0f / 136.75f / 2.0f; // 19.2
    for (const auto& [proportion, centre] : thumbs)
    {
        SCOPED_TRACE (proportion);
        knob.setValue (knob.proportionOfLengthToValue (proportion), juce::dontSendNotification);
        const auto thumb = FeedbackSlider::getThumbBounds (525, { 19.0f, 19.0f, 487.0f, 487.0f }, proportion);
        EXPECT_NEAR (thumb.getWidth(), 38.39f, 0.01f);
        EXPECT_NEAR (thumb.getCentreX(), centre.x, 1.0e-3f);
        EXPECT_NEAR (thumb.getCentreY(), centre.y, 1.0e-3f);

        const auto cx = (int) centre.x, cy = (int) centre.y;
        EXPECT_TRUE (knob.hitTest (cx, cy));
        EXPECT_TRUE (knob.hitTest ((int) std::ceil (centre.x - half), cy));
        EXPECT_FALSE (knob.hitTest ((int) std::floor (centre.x - half) - 1, cy));
        EXPECT_FALSE (knob.hitTest (cx, (int) std::ceil (centre.y + half) + 1));
        EXPECT_EQ (comp.getComponentAt (cx, cy), &knob);

        // The other thumb positions and the ring's centre belong to the button.
        for (const auto& other : thumbs)
            if (other.first != proportion)
                EXPECT_FALSE (knob.hitTest ((int) other.second.x, (int) other.second.y));
        EXPECT_FALSE (knob.hitTest (262, 262));
        EXPECT_TRUE (comp.getComponentAt (262, 262) == &button || button.isParentOf (comp.getComponentAt (262, 262)));
    }

    // A press at the centre records, through the button behind the knob.
    CapturingLogger log;
    auto* centre = dynamic_cast<juce::Button*> (comp.getComponentAt (262, 262));
    ASSERT_NE (centre, nullptr);
    click (*centre);
    EXPECT_TRUE (requested (log, A::Record));
}

TEST (FeedbackSlider, theStripShowsTheValueWhileDraggedAndWhenTheHostMovesIt)
{
    PanelRig rig;
    auto& knob = rig.knob();
    auto* fb = rig.looper.parameters.getParameter ("fb");
    ASSERT_NE (fb, nullptr);
    EXPECT_EQ (knob.getName(), "Feedback");
    EXPECT_EQ (knob.getTooltip(), "Feedback the existing loop buffer into overdub recordings.");
    EXPECT_EQ (knob.getValue(), fb->convertFrom0to1 (fb->getValue()));
    EXPECT_FALSE (rig.strip.isForced());

    // A drag as the framework delivers it: press on the thumb, move left, release.
    const auto thumb = knob.getLocalBounds().toFloat().getCentre(); // the position does not matter to the drag itself
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto event = [&] (juce::Point<float> at, bool dragged)
    {
        return juce::MouseEvent (source, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &knob, &knob, juce::Time::getCurrentTime(), thumb, juce::Time::getCurrentTime(), 1, dragged);
    };
    knob.mouseDown (event (thumb, false));
    EXPECT_TRUE (rig.strip.isForced());
    EXPECT_EQ (rig.strip.getShownTip().first, "Feedback");
    EXPECT_EQ (rig.strip.getShownTip().second, knob.getTextFromValue (knob.getValue()));

    knob.mouseDrag (event (thumb.translated (-60.0f, 0.0f), true));
    EXPECT_LT (knob.getValue(), 1.0);
    EXPECT_EQ (rig.strip.getShownTip(), std::make_pair (juce::String ("Feedback"), fb->getText (fb->getValue(), 0)));
    pumpMessages (20);
    EXPECT_NEAR (fb->convertFrom0to1 (fb->getValue()), knob.getValue(), 1.0e-6);

    knob.mouseUp (event (thumb.translated (-60.0f, 0.0f), true));
    EXPECT_FALSE (rig.strip.isForced());

    // The host automates "fb" from its own thread: the knob and the strip follow on the
    // message thread, and the pair stays until a drag ends.
    const auto before = knob.getValue();
    std::thread ([fb] { fb->setValueNotifyingHost (0.25f); }).join();
    EXPECT_EQ (knob.getValue(), before);
    ASSERT_TRUE (waitUntil ([&] { return knob.getValue() != before; }));
    EXPECT_NEAR (knob.getValue(), fb->convertFrom0to1 (0.25f), 1.0e-6);
    EXPECT_EQ (rig.strip.getShownTip(), std::make_pair (juce::String ("Feedback"), fb->getText (0.25f, 0)));
    pumpMessages (50);
    EXPECT_TRUE (rig.strip.isForced());
    knob.mouseDown (event (thumb, false));
    knob.mouseUp (event (thumb, false));
    EXPECT_FALSE (rig.strip.isForced());
}

TEST (ControlsComponent, reverseFromAnotherThreadReachesTheButtonOnlyOnTheMessageThread)
{
    PanelRig rig;
    rig.recordLoop();
    auto& reverse = rig.panel.getReverseButton();
    EXPECT_FALSE (reverse.getToggleState());

    rig.set ("reverse", 1.0f); // on the message thread: at once
    EXPECT_TRUE (reverse.getToggleState());

    std::thread ([&] { rig.set ("reverse", 0.0f); }).join();
    EXPECT_TRUE (reverse.getToggleState()) << "changed on the other thread";
    rig.drain();
    EXPECT_FALSE (reverse.getToggleState());

    // A change still queued when the panel goes is dropped with it.
    {
        auto panel = std::make_unique<ControlsComponent> (rig.looper.parameters, rig.looper.controller.get(), &rig.transport(),
                                                          &rig.strip, &rig.looper.beatNotifier);
        std::thread ([&] { rig.set ("reverse", 1.0f); }).join();
    }
    rig.drain();
    EXPECT_TRUE (reverse.getToggleState());
}

TEST (ControlsComponent, reverseClicksAskForTheActionAndTheParameterTurnsTheButton)
{
    PanelRig rig;
    rig.recordLoop();
    auto& reverse = rig.panel.getReverseButton();

    CapturingLogger log;
    click (reverse);
    EXPECT_TRUE (requested (log, A::ReverseOn));
    rig.blocks (1);
    EXPECT_TRUE (reverse.getToggleState());

    click (reverse);
    EXPECT_TRUE (requested (log, A::ReverseOff));
    rig.blocks (1);
    EXPECT_FALSE (reverse.getToggleState());
}

TEST (ControlsComponent, everyButtonPerformsItsActionAndIsEnabledExactlyWhileItIs)
{
    struct Target
    {
        const char* name;
        std::function<juce::Button& (PanelRig&)> button;
        A action;
        bool face = false; // one of the transport button's faces
    };
    const Target targets[] {
        { "Reverse", [] (PanelRig& r) -> juce::Button& { return r.panel.getReverseButton(); }, A::ReverseOn },
        { "Scramble", [] (PanelRig& r) -> juce::Button& { return r.panel.getScrambleButton(); }, A::ScrambleLoop },
        { "Stop", [] (PanelRig& r) -> juce::Button& { return r.panel.getStopComp().getStopButton(); }, A::Stop },
        { "Fade to Stop", [] (PanelRig& r) -> juce::Button& { return r.panel.getStopComp().getFadeButton(); }, A::FadeToStop },
        { "Double", [] (PanelRig& r) -> juce::Button& { return r.panel.getDoubleHalfComp().getDoubleButton(); }, A::DoubleLoop },
        { "Half", [] (PanelRig& r) -> juce::Button& { return r.panel.getDoubleHalfComp().getHalfButton(); }, A::HalfLoop },
        { "Undo", [] (PanelRig& r) -> juce::Button& { return r.panel.getUndoRedoComp().getUndoButton(); }, A::Undo },
        { "Redo", [] (PanelRig& r) -> juce::Button& { return r.panel.getUndoRedoComp().getRedoButton(); }, A::Redo },
        { "Clear", [] (PanelRig& r) -> juce::Button& { return r.panel.getClearComp().getClearButton(); }, A::Clear },
        { "Fade to Clear", [] (PanelRig& r) -> juce::Button& { return r.panel.getClearComp().getFadeButton(); }, A::FadeToClear },
        { "Record", [] (PanelRig& r) -> juce::Button& { return r.bigButton().getRecordButton(); }, A::Record, true },
        { "Play", [] (PanelRig& r) -> juce::Button& { return r.bigButton().getPlayButton(); }, A::Play, true },
        { "Overdub", [] (PanelRig& r) -> juce::Button& { return r.bigButton().getOverdubButton(); }, A::Overdub, true },
        { "Stop", [] (PanelRig& r) -> juce::Button& { return r.bigButton().getStopButton(); }, A::Stop, true },
    };
    struct State
    {
        const char* name;
        std::function<void (PanelRig&)> setup;
    };
    const State states[] {
        { "cleared", [] (PanelRig&) {} },
        { "recording", [] (PanelRig& r) { r.request (A::Record); r.blocks (2); } },
        { "recording with STOP after it", [] (PanelRig& r) { r.setChoice ("action_after_recording", 2); r.request (A::Record); r.blocks (2); } },
        { "recording with OVERDUB after it", [] (PanelRig& r) { r.setChoice ("action_after_recording", 1); r.request (A::Record); r.blocks (2); } },
        { "recording, STOP chosen meanwhile",
          [] (PanelRig& r) { r.request (A::Record); r.blocks (2); r.setChoice ("action_after_recording", 2); r.settle(); } },
        { "playing", [] (PanelRig& r) { r.recordLoop(); } },
        { "overdubbing", [] (PanelRig& r) { r.recordLoop(); r.overdub(); } },
        { "stopped", [] (PanelRig& r) { r.recordLoop(); r.request (A::Stop); r.settle(); } },
        { "after an overdub", [] (PanelRig& r) { r.recordLoop(); r.overdub(); r.request (A::Play); r.blocks (1); } },
        { "after an undo", [] (PanelRig& r) { r.recordLoop(); r.overdub(); r.request (A::Play); r.blocks (1); r.request (A::Undo); r.settle(); } },
    };
    // What a face's action leads to, whatever the state it was pressed in.
    const std::map<A, LooperState> faceResults { { A::Record, LooperState::Recording }, { A::Play, LooperState::Playing },
                                                  { A::Overdub, LooperState::Overdubbing }, { A::Stop, LooperState::Stopped } };

    for (const auto& state : states)
    {
        int facesOnScreen = 0;
        for (const auto& target : targets)
        {
            SCOPED_TRACE (juce::String (state.name) + ", " + target.name + (target.face ? " face" : ""));
            PanelRig rig;
            // On a window, as in the editor: only then does a hidden face count as not showing.
            if (target.face)
                rig.panel.addToDesktop (0);
            state.setup (rig);
            auto& button = target.button (rig);
            EXPECT_EQ (button.getName(), target.name);
            EXPECT_TRUE (button.getTooltip().isNotEmpty() || target.face);

            const bool enabled = rig.controller().isActionEnabled (target.action);
            if (target.face)
            {
                // The transport button shows only a face whose action was reported enabled;
                // the others are hidden, out of the mouse's reach. A press at its centre (inside
                // the feedback ring) lands on the face that shows.
                ASSERT_TRUE (rig.panel.isOnDesktop());
                auto& big = rig.bigButton();
                auto* reached = rig.panel.getComponentAt (rig.panel.getLocalPoint (&big, big.getLocalBounds().getCentre()));
                if (! button.isShowing())
                {
                    EXPECT_NE (reached, &button);
                    continue;
                }
                ++facesOnScreen;
                EXPECT_TRUE (enabled);
                EXPECT_EQ (reached, &button);
            }
            else
            {
                EXPECT_EQ (button.isEnabled(), enabled);
            }

            CapturingLogger log;
            click (button);
            EXPECT_EQ (requested (log, target.action), enabled);
            if (! enabled) // a disabled button does not even ask
                EXPECT_EQ (log.lines().joinIntoString ("\n").indexOf ("requested"), -1);

            if (target.face)
            {
                // The face did what it shows.
                rig.blocks (2);
                EXPECT_EQ (rig.controller().getLooperState(), faceResults.at (target.action));
            }
        }
        EXPECT_EQ (facesOnScreen, 1) << state.name;
    }
}

TEST (ControlsComponent, panelAndPairsAreLaidOutAsProportionsOfTheirDesigns)
{
    PanelRig rig;
    auto& panel = rig.panel;
    panel.setBounds (0, 0, 1100, 262);
    EXPECT_EQ (panel.getReverseButton().getBounds(), juce::Rectangle<int> (25, 84, 100, 99));
    EXPECT_EQ (panel.getStopComp().getBounds(), juce::Rectangle<int> (137, 71, 212, 124));
    EXPECT_EQ (panel.getDoubleHalfComp().getBounds(), juce::Rectangle<int> (350, 0, 75, 262));
    EXPECT_EQ (panel.getTransportComp().getBounds(), juce::Rectangle<int> (418, 0, 262, 262));
    EXPECT_EQ (panel.getUndoRedoComp().getBounds(), juce::Rectangle<int> (675, 0, 75, 262));
    EXPECT_EQ (panel.getClearComp().getBounds(), juce::Rectangle<int> (750, 71, 212, 124));
    EXPECT_EQ (panel.getScrambleButton().getBounds(), juce::Rectangle<int> (975, 84, 100, 99));

    EXPECT_EQ (panel.getStopComp().getFadeButton().getBounds(), juce::Rectangle<int> (0, 24, 74, 74));
    EXPECT_EQ (panel.getStopComp().getStopButton().getBounds(), juce::Rectangle<int> (87, 0, 125, 124));
    EXPECT_EQ (panel.getClearComp().getClearButton().getBounds(), juce::Rectangle<int> (0, 0, 124, 124));
    EXPECT_EQ (panel.getClearComp().getFadeButton().getBounds(), juce::Rectangle<int> (124, 24, 74, 74));
    EXPECT_EQ (panel.getDoubleHalfComp().getDoubleButton().getBounds(), juce::Rectangle<int> (0, 17, 75, 75));
    EXPECT_EQ (panel.getDoubleHalfComp().getHalfButton().getBounds(), juce::Rectangle<int> (0, 170, 75, 75));

    // Back to front: Reverse, Scramble, stop pair, Double/Half, transport, Undo/Redo, clear pair.
    const juce::Array<juce::Component*> order { &panel.getReverseButton(), &panel.getScrambleButton(), &panel.getStopComp(),
                                                &panel.getDoubleHalfComp(), &panel.getTransportComp(), &panel.getUndoRedoComp(),
                                                &panel.getClearComp() };
    EXPECT_EQ (panel.getChildren(), order);
    // The transport covers the column's right edge; Undo/Redo covers the transport's.
    EXPECT_EQ (panel.getComponentAt (420, 48), &panel.getTransportComp());
    EXPECT_EQ (panel.getComponentAt (677, 130), &panel.getUndoRedoComp());

    EXPECT_NE (dynamic_cast<AppLookAndFeel*> (&panel.getStopComp().getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<AppLookAndFeel*> (&panel.getClearComp().getLookAndFeel()), nullptr);

    panel.getUndoRedoComp().setSize (150, 525);
    EXPECT_EQ (panel.getUndoRedoComp().getUndoButton().getBounds(), juce::Rectangle<int> (0, 35, 150, 150));
    EXPECT_EQ (panel.getUndoRedoComp().getRedoButton().getBounds(), juce::Rectangle<int> (0, 340, 150, 150));
}

TEST (PluginEditor, closingAndReopeningWhileTheProcessorRunsLeavesNothingBehind)
{
    ControllerRig rig;
    rig.head.playing = true;
    std::atomic<bool> running { true };

    // The host's audio thread and a thread automating parameters, for the whole test.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, rig.blockSize);
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.clear();
            rig.looper.processBlock (buffer, midi);
            rig.head.advance (rig.blockSize, rig.rate);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    std::thread automation ([&] {
        for (int i = 0; running; ++i)
        {
            rig.looper.parameters.getParameter ("reverse")->setValueNotifyingHost ((float) (i % 2));
            rig.looper.parameters.getParameter ("fb")->setValueNotifyingHost ((float) (i % 10) / 10.0f);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        std::unique_ptr<PluginEditor> editor (dynamic_cast<PluginEditor*> (rig.looper.createEditor()));
        ASSERT_NE (editor, nullptr);
        auto& button = editor->getControls().getTransportComp().getTriStateButton();
        pumpMessages (20 + 10 * (i % 3));

        // Leave work posted for after the close: a beat's fade-out, a layout from a Link thread,
        // a click, the feedback pair in the strip.
        button.getLights().onBeat (1);
        std::thread ([&] { button.linkStateChanged(); }).join();
        faceButton (button).triggerClick();
        editor->getControls().getTransportComp().getSlider().setValue (0.5);
    }
    // With no editor open, every listener a control registered would be called now: the
    // controller re-evaluates its flags, the beat notifier announces beats, Link posts.
    rig.request (A::Clear);
    rig.request (A::Record);
    pumpMessages (TransportLights::fadeOutDelayMs + 2 * ActionOnBeat::timerIntervalMs);
    rig.request (A::Play);

    running = false;
    audio.join();
    automation.join();
    rig.drain();
    pumpMessages (20);
}
