// The editor's top bar (mute, solo, metronome, save, settings, the pedal indicator), the
// settings panel's bound controls, the looper-number box and the information lines. The Link
// toggle and indicator with Link switched on are tested in LinkInterfaceTest.cpp (suite
// LinkNetns), which runs only in a private network namespace.
#include <gtest/gtest.h>

#include "pedal/HardwareConnector.h"
#include "processor/SoloMuteProcessor.h"
#include "support/CapturingLogger.h"
#include "support/ControllerRig.h"
#include "support/EditorHelpers.h"
#include "support/FakeMidiDeviceAccess.h"
#include "support/TestHelpers.h"
#include "ui/PluginEditor.h"

#include <thread>

namespace
{
using A = ActionID;

float plainValue (Looper& looper, const char* id)
{
    return looper.parameters.getRawParameterValue (id)->load();
}

/** Counts a parameter's value changes and gestures, as a host sees them. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    int values = 0, begins = 0, ends = 0;
};

/** An editor over a rig whose first loop is recorded (mute and solo need a loop). */
struct EditorRig : ControllerRig
{
    EditorRig() { editor = openEditor (looper); }
    ~EditorRig() { editor.reset(); }

    TopBarComponent& bar() { return editor->getTopBar(); }
    SettingsComponent& panel() { return editor->getSettingsPanel(); }

    std::unique_ptr<PluginEditor> editor;
};

/** Types into the looper-number box as a user would: a click opens the field's editor, the
    keys go through the editor's input filter, and Return ends the edit. */
void typeIntoNumberBox (NumberComponent& box, const juce::String& keys)
{
    auto& field = box.getTextField();
    field.showEditor();
    auto* editor = field.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->selectAll();
    editor->insertTextAtCaret (keys);
    field.hideEditor (false);
}
} // namespace

TEST (TopBar, buttonsAndIndicatorsAreLaidOutOnTheDesignAndNamedForTheTooltipStrip)
{
    EditorRig rig;
    auto& bar = rig.bar();
    bar.setSize (1100, 75);
    EXPECT_EQ (bar.getMuteButton().getBounds(), juce::Rectangle<int> (798, 14, 25, 41));
    EXPECT_EQ (bar.getSaveButton().getBounds(), juce::Rectangle<int> (964, 16, 36, 43));
    EXPECT_EQ (bar.getPedalIndicator().getBounds(), juce::Rectangle<int> (16, 16, 36, 43));
    EXPECT_EQ (bar.getSettingsButton().getBounds(), juce::Rectangle<int> (1031, 13, 37, 45));

    const std::pair<juce::Component*, const char*> tips[] {
        { &bar.getMuteButton(), "Mute/Unmute the looper" },
        { &bar.getSoloButton(), "Solo/Unsolo the looper (CMD + Click for exclusive mode)" },
        { &bar.getMetronomeButton(), "Intelligent metronome, stops when recording new tempo." },
        { &bar.getSaveButton(), "Save the current loop buffer to a file." },
        { &bar.getSettingsButton(), "Open the settings window." },
        { &bar.getPedalIndicator(), "Shows if a Kettlewisp pedal is connected." },
        { &bar.getLinkIndicator(), "Shows if Ableton Link is connected." },
    };
    for (const auto& [component, tip] : tips)
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (component);
        ASSERT_NE (client, nullptr);
        EXPECT_EQ (client->getTooltip(), tip) << component->getName();
    }
    EXPECT_EQ (bar.getPedalIndicator().getName(), "Kettlewisp Connection");
    EXPECT_EQ (bar.getLinkIndicator().getName(), "Link Connection");

    // Only its buttons and indicators take the mouse: the rest of the strip lets it through.
    EXPECT_EQ (bar.getComponentAt (500, 30), nullptr);
}

TEST (TopBar, muteAndSoloAskForTheActionsAndShowOnlyTheirParameters)
{
    EditorRig rig;
    auto& mute = rig.bar().getMuteButton();
    auto& solo = rig.bar().getSoloButton();

    // Without a loop there is nothing to mute or solo.
    EXPECT_FALSE (mute.isEnabled());
    EXPECT_FALSE (solo.isEnabled());
    rig.recordLoop();
    EXPECT_TRUE (mute.isEnabled());
    EXPECT_TRUE (solo.isEnabled());

    CapturingLogger log;
    click (mute);
    EXPECT_TRUE (requested (log, A::ToggleMute));
    EXPECT_EQ (plainValue (rig.looper, SoloMuteProcessor::muteParamID), 1.0f);
    EXPECT_TRUE (mute.getToggleState());
    click (mute);
    EXPECT_EQ (plainValue (rig.looper, SoloMuteProcessor::muteParamID), 0.0f);
    EXPECT_FALSE (mute.getToggleState());

    // A click alone never turns the buttons: with no looper behind them nothing changes.
    {
        TopBarComponent lone (rig.looper.parameters, nullptr, nullptr, [] {});
        click (lone.getMuteButton());
        click (lone.getSoloButton());
        EXPECT_FALSE (lone.getMuteButton().getToggleState());
        EXPECT_FALSE (lone.getSoloButton().getToggleState());
    }

    // Host automation from another thread reaches the buttons on the message thread.
    std::thread ([&] { rig.set (SoloMuteProcessor::muteParamID, 1.0f); rig.set (SoloMuteProcessor::soloParamID, 1.0f); }).join();
    EXPECT_FALSE (mute.getToggleState()) << "changed on the other thread";
    rig.drain();
    EXPECT_TRUE (mute.getToggleState());
    EXPECT_TRUE (solo.getToggleState());

    // A change still queued when the bar goes is dropped with it.
    {
        TopBarComponent closing (rig.looper.parameters, rig.looper.controller.get(), nullptr, [] {});
        std::thread ([&] { rig.set (SoloMuteProcessor::muteParamID, 0.0f); }).join();
    }
    rig.drain();
    EXPECT_FALSE (mute.getToggleState());
}

TEST (TopBar, soloIsNonExclusiveUnlessCtrlIsHeld)
{
    EditorRig first;
    ControllerRig second;
    first.recordLoop();
    second.recordLoop();
    auto& solo = first.bar().getSoloButton();
    auto soloed = [] (ControllerRig& r) { return plainValue (r.looper, SoloMuteProcessor::soloParamID) != 0.0f; };
    auto& registry = first.looper.soloMute->getSoloController();

    second.request (A::NonExclusiveSolo);
    ASSERT_TRUE (soloed (second));

    CapturingLogger log;
    click (solo); // plain: both stay soloed
    EXPECT_TRUE (requested (log, A::NonExclusiveToggleSolo));
    EXPECT_TRUE (soloed (first));
    EXPECT_TRUE (soloed (second));
    EXPECT_TRUE (solo.getToggleState());

    click (solo); // plain again: only this one leaves
    EXPECT_FALSE (soloed (first));
    EXPECT_TRUE (soloed (second));
    EXPECT_TRUE (registry.isAnySolo());

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const juce::ScopeGuard releaseCtrl { [] { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); } };
    click (solo); // Ctrl: exclusive, the other looper is un-soloed
    EXPECT_TRUE (requested (log, A::ToggleSolo));
    EXPECT_TRUE (soloed (first));
    EXPECT_FALSE (soloed (second));
    EXPECT_TRUE (solo.getToggleState());

    click (solo);
    EXPECT_FALSE (soloed (first));
    EXPECT_FALSE (registry.isAnySolo());
    EXPECT_FALSE (solo.getToggleState());
}

TEST (TopBar, metronomeSettingsAndSaveButtons)
{
    EditorRig rig;
    auto& bar = rig.bar();

    // Metronome: bound both ways to "metronome_on_off".
    auto& metronome = bar.getMetronomeButton();
    const auto startedOn = metronome.getToggleState();
    EXPECT_EQ (startedOn, plainValue (rig.looper, "metronome_on_off") != 0.0f);
    click (metronome);
    EXPECT_EQ (plainValue (rig.looper, "metronome_on_off") != 0.0f, ! startedOn);
    rig.set ("metronome_on_off", startedOn ? 1.0f : 0.0f);
    EXPECT_EQ (metronome.getToggleState(), startedOn);

    // Settings: opens and closes the panel; the button shows whether it was opened.
    auto& settings = bar.getSettingsButton();
    auto& panel = rig.panel();
    click (settings);
    EXPECT_TRUE (rig.editor->isSettingsPanelShown());
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (settings.getToggleState());
    click (settings);
    EXPECT_FALSE (rig.editor->isSettingsPanelShown());
    EXPECT_FALSE (settings.getToggleState());
    EXPECT_TRUE (waitUntil ([&] { return ! panel.isVisible(); }));

    // Save: the export dialog of this looper's history (the dialog itself is opened by a click
    // in the standalone program's screenshot run; here its completion writes this loop).
    auto* exporter = rig.bar().getExporter();
    ASSERT_NE (exporter, nullptr);
    rig.recordLoop();
    const auto folder = makeUniqueTempFolder ("kw7-topbar-");
    const juce::ScopeGuard removeFolder { [&] { folder.deleteRecursively(); } };
    const auto file = folder.getChildFile ("loop.wav");
    EXPECT_EQ (exporter->exportChosen (file), "");
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, rig.history().copyCurrentLayer().getNumSamples());
    EXPECT_FALSE (bar.getSaveButton().getClickingTogglesState());
}

TEST (TopBar, pedalIndicatorFollowsAPedalPluggedAndUnplugged)
{
    FakeMidiDeviceAccess fake; // before the first looper, after the last
    EditorRig rig;
    auto& indicator = rig.bar().getPedalIndicator();
    juce::SharedResourcePointer<HardwareConnector> connector;
    ASSERT_NE (indicator.getConnectedIcon(), nullptr);
    ASSERT_NE (indicator.getDisconnectedIcon(), nullptr);
    auto shows = [&] (const juce::Drawable* icon) { return indicator.getShownIcon() == icon; };

    EXPECT_TRUE (shows (indicator.getDisconnectedIcon()));
    const int repaints = indicator.getRepaintsAsked();

    // Only the input: not connected, and the rescans redraw nothing.
    const auto lonelyInput = fake.addInput ("Kettlewisp Pedal");
    ASSERT_TRUE (waitUntil ([&] { return ! connector->pedalInputs.empty(); }));
    pumpMessages (2 * HardwareConnector::rescanIntervalMs + 100);
    EXPECT_TRUE (shows (indicator.getDisconnectedIcon()));
    fake.unplug (lonelyInput);
    ASSERT_TRUE (waitUntil ([&] { return connector->pedalInputs.empty(); }));
    EXPECT_EQ (indicator.getRepaintsAsked(), repaints);

    // Plugged: green within the connector's rescans, repainted once for the change.
    const auto pedal = fake.plugPedal();
    ASSERT_TRUE (waitUntil ([&] { return indicator.getRepaintsAsked() == repaints + 1; }, 5000));
    EXPECT_TRUE (shows (indicator.getConnectedIcon()));
    EXPECT_TRUE (indicator.isPedalConnected());
    pumpMessages (2 * HardwareConnector::rescanIntervalMs + 100);
    EXPECT_EQ (indicator.getRepaintsAsked(), repaints + 1);

    fake.unplugPedal (pedal);
    ASSERT_TRUE (waitUntil ([&] { return indicator.getRepaintsAsked() == repaints + 2; }, 5000));
    EXPECT_TRUE (shows (indicator.getDisconnectedIcon()));

    // The green icon is the grey one recoloured.
    juce::Image grey (juce::Image::ARGB, 60, 60, true), green (juce::Image::ARGB, 60, 60, true);
    {
        juce::Graphics g (grey);
        indicator.getDisconnectedIcon()->drawWithin (g, grey.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        juce::Graphics h (green);
        indicator.getConnectedIcon()->drawWithin (h, green.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    bool sawGreen = false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (green.getPixelAt (x, y).getAlpha() == 255 && green.getPixelAt (x, y) == juce::Colour (HardwareConnectionComponent::greenColour))
                sawGreen = grey.getPixelAt (x, y) == juce::Colour (HardwareConnectionComponent::greyColour);
    EXPECT_TRUE (sawGreen);
}

TEST (TopBar, linkIndicatorIsEmptyWhileLinkIsOff)
{
    EditorRig rig;
    auto& indicator = rig.bar().getLinkIndicator();
    EXPECT_EQ (indicator.getShownIcon(), nullptr);
    EXPECT_NE (indicator.getPeerIcon(), nullptr);
    EXPECT_NE (indicator.getNoPeerIcon(), nullptr);

    // A peer-count call arrives on a Link thread: it only posts, and a post that finds the
    // indicator gone does nothing.
    {
        auto closing = std::make_unique<LinkConnectionComponent>();
        std::thread ([&] { closing->linkStateChanged(); }).join();
        EXPECT_EQ (closing->getPostedRepaints(), 1);
    }
    pumpMessages (50);
}

//==============================================================================
TEST (SettingsPanel, everyComboBoxOffersItsParametersChoicesAndBindsBothWays)
{
    EditorRig rig;
    auto boxes = rig.panel().getComboBoxes();
    ASSERT_EQ (boxes.size(), 9u);

    for (auto& entry : boxes)
    {
        const auto& id = entry.first;
        auto* box = entry.second;
        SCOPED_TRACE (id);
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (rig.looper.parameters.getParameter (id));
        ASSERT_NE (parameter, nullptr);

        juce::StringArray items;
        for (int i = 0; i < box->getNumItems(); ++i)
        {
            items.add (box->getItemText (i));
            EXPECT_EQ (box->getItemId (i), i + 1);
        }
        EXPECT_EQ (items, parameter->choices);
        EXPECT_EQ (box->getName(), parameter->getName (1024));
        EXPECT_EQ (box->getSelectedItemIndex(), parameter->getIndex());

        // The host (or a restored state) moves the box, on the message thread or another.
        const auto last = parameter->choices.size() - 1;
        *parameter = last;
        EXPECT_EQ (box->getSelectedItemIndex(), last);
        std::thread ([&] { parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.0f)); }).join();
        ASSERT_TRUE (waitUntil ([&] { return box->getSelectedItemIndex() == 0; }));

        // The user's choice reaches the parameter as one gesture.
        GestureCounter counter (*parameter);
        box->setSelectedItemIndex (1, juce::sendNotificationSync);
        EXPECT_EQ (parameter->getIndex(), 1);
        EXPECT_EQ (counter.begins, 1);
        EXPECT_EQ (counter.ends, 1);
        EXPECT_EQ (counter.values, 1);
    }

    const std::pair<juce::String, juce::String> tips[] {
        { "looq_quantize", "How tight to snap to grid" },
        { "audio_thru_param", "Input -> Output" },
        { "loop_subdiv", "For Scrambler/MIDI trigger" },
        { "tempo_change_type", "Tempo Change Algorithm" },
    };
    for (const auto& [id, tip] : tips)
        for (auto& [boxID, box] : boxes)
            if (boxID == id)
                EXPECT_EQ (box->getTooltip(), tip) << id;
}

TEST (SettingsPanel, togglesShowTheirParametersWithHitDetectionLitWhileDetectionIsOff)
{
    EditorRig rig;
    auto& panel = rig.panel();
    auto& hits = panel.getHitDetectionToggle();
    auto& retro = panel.getRetroactiveToggle();
    auto& link = panel.getLinkToggle();

    EXPECT_EQ (hits.getName(), "Hit Detection");
    EXPECT_EQ (retro.getName(), "Snap to Quantize");
    EXPECT_EQ (link.getName(), "Link");
    EXPECT_EQ (retro.getTooltip(), "Allows for late button presses");
    EXPECT_EQ (link.getTooltip(), "Turn Link On/Off");

    // Detection at its default "ON": the toggle is off. A click turns detection "OFF" and lights it.
    EXPECT_EQ (plainValue (rig.looper, "transient_detection_param"), 0.0f);
    EXPECT_FALSE (hits.getToggleState());
    GestureCounter counter (*rig.looper.parameters.getParameter ("transient_detection_param"));
    click (hits);
    EXPECT_EQ (plainValue (rig.looper, "transient_detection_param"), 1.0f);
    EXPECT_TRUE (hits.getToggleState());
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    rig.setChoice ("transient_detection_param", 0);
    EXPECT_FALSE (hits.getToggleState());

    // Retroactive starts default to "YES": lit.
    EXPECT_TRUE (retro.getToggleState());
    click (retro);
    EXPECT_EQ (plainValue (rig.looper, "retroactive_loop_starts_param"), 0.0f);

    // Link is off here (it is switched on only in a private network namespace).
    EXPECT_FALSE (link.getToggleState());
    EXPECT_FALSE (link.getClickingTogglesState());
}

TEST (SettingsPanel, isLaidOutAsProportionsOfItsDesign)
{
    EditorRig rig;
    auto& panel = rig.panel();
    EXPECT_EQ (panel.getName(), "Settings Component");
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 953, 489));

    // On the design size each box is 305 x 64.5 at x 140, 685 or 1230 and y 350, 484.5, 619 or
    // 753.5; the toggles are 40 x 40 at x 1220, y 622, 707 and 792.
    panel.setBounds (0, 0, 2200, 1130);
    auto boxes = panel.getComboBoxes();
    const auto near = [] (juce::Component& c, float x, float y, float w, float h) {
        const auto b = c.getBounds().toFloat();
        const auto ok = std::abs (b.getX() - x) <= 1.0f && std::abs (b.getY() - y) <= 1.0f && std::abs (b.getWidth() - w) <= 1.0f
                     && std::abs (b.getHeight() - h) <= 1.0f;
        EXPECT_TRUE (ok) << c.getName() << ": " << c.getBounds().toString();
    };
    const float columns[] { 140.0f, 685.0f, 1230.0f }, rows[] { 350.0f, 484.5f, 619.0f, 753.5f };
    const std::pair<int, int> placed[] { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 0, 1 }, { 1, 1 }, { 2, 1 }, { 1, 2 }, { 0, 3 }, { 1, 3 } };
    for (size_t i = 0; i < boxes.size(); ++i)
        near (*boxes[i].second, columns[placed[i].first], rows[placed[i].second], 305.0f, 64.5f);
    near (panel.getNumberBox(), 140.0f, 619.0f, 305.0f, 64.5f);
    near (panel.getLinkToggle(), 1220.0f, 622.0f, 40.0f, 40.0f);
    near (panel.getHitDetectionToggle(), 1220.0f, 707.0f, 40.0f, 40.0f);
    near (panel.getRetroactiveToggle(), 1220.0f, 792.0f, 40.0f, 40.0f);
    EXPECT_EQ (panel.getInfoPanel().getBounds(), juce::Rectangle<int> (1775, 480, 320, 300));

    // Every box's text has the subdivision box's text height, whatever size came before.
    rig.editor->setSize (2200, 1275);
    const auto textHeight = [] (juce::ComboBox* box) {
        for (auto* child : box->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getFont().getHeight();
        return 0.0f;
    };
    const auto subdivisionHeight = (float) boxes.back().second->getHeight();
    ASSERT_GT (subdivisionHeight, 60.0f);
    for (auto& [id, box] : boxes)
        EXPECT_FLOAT_EQ (textHeight (box), subdivisionHeight * 0.6f) << id;

    rig.editor->setSize (953, 552); // back to the default size
    EXPECT_EQ (panel.getInfoPanel().getBounds(), juce::Rectangle<int> (768, 207, 138, 129));

    // Nothing overlaps: every visible control lies apart from every other, inside the panel.
    boxes = panel.getComboBoxes();
    std::vector<juce::Component*> controls;
    for (auto& [id, box] : boxes)
        controls.push_back (box);
    for (auto* c : std::initializer_list<juce::Component*> { &panel.getNumberBox(), &panel.getLinkToggle(), &panel.getHitDetectionToggle(),
                                                             &panel.getRetroactiveToggle(), &panel.getInfoPanel() })
        controls.push_back (c);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        EXPECT_TRUE (panel.getLocalBounds().contains (controls[i]->getBounds())) << controls[i]->getName();
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE (controls[i]->getBounds().intersects (controls[j]->getBounds()))
                << controls[i]->getName() << " / " << controls[j]->getName();
    }
}

//==============================================================================
TEST (LooperNumberBox, typedNumbersAndStepsGiveTheSlotAndTheFieldShowsIt)
{
    EditorRig rig;
    auto& box = rig.panel().getNumberBox();
    auto& field = box.getTextField();
    auto* parameter = rig.looper.parameters.getParameter ("looper_num");
    auto number = [&] { return (int) plainValue (rig.looper, "looper_num"); };

    EXPECT_EQ (field.getName(), "Hardware Looper");
    EXPECT_EQ (field.getTooltip(), "Looper # On Kettlewisp Pedal");
    EXPECT_EQ (field.getText(), "None");

    struct Case
    {
        const char* start; // the slot before the edit
        int startValue;
        const char* keys;
        int value;
        const char* shown;
    };
    const Case cases[] {
        { "None", 0, "12", 12, "12" },
        { "12", 12, "123", 49, "49" },        // clamped to the last slot
        { "49", 49, "007", 7, "7" },
        { "7", 7, "", 0, "None" },            // cleared: no slot
        { "49", 49, "60", 49, "49" },         // unchanged after clamping: the field still shows the slot
        { "None", 0, "-3", 3, "3" },          // signs cannot be typed
        { "None", 0, "4x2", 42, "42" },       // nor letters
        { "None", 0, "1234", 49, "49" },      // a fourth digit is refused: 123
        { "5", 5, "005", 5, "5" },            // same value: the field shows it plainly
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " <- \"" + c.keys + "\"");
        rig.setChoice ("looper_num", c.startValue);
        ASSERT_EQ (field.getText(), c.start);

        GestureCounter counter (*parameter);
        typeIntoNumberBox (box, c.keys);
        EXPECT_EQ (number(), c.value);
        EXPECT_EQ (field.getText(), c.shown);
        EXPECT_EQ (counter.begins, c.value != c.startValue ? 1 : 0);
        EXPECT_EQ (counter.ends, counter.begins);
    }

    // Steps, at the ends and between.
    rig.setChoice ("looper_num", 48);
    click (box.getIncreaseButton());
    EXPECT_EQ (number(), 49);
    click (box.getIncreaseButton());
    EXPECT_EQ (number(), 49);
    EXPECT_EQ (field.getText(), "49");
    rig.setChoice ("looper_num", 1);
    click (box.getDecreaseButton());
    EXPECT_EQ (number(), 0);
    EXPECT_EQ (field.getText(), "None");
    click (box.getDecreaseButton());
    EXPECT_EQ (number(), 0);
    click (box.getIncreaseButton());
    EXPECT_EQ (number(), 1);
    EXPECT_EQ (field.getText(), "1");
}

TEST (LooperNumberBox, arrowsSitInsideTheFieldsEnds)
{
    NumberComponent box;
    box.setSize (305, 64);
    EXPECT_EQ (box.getTextField().getBounds(), juce::Rectangle<int> (0, 0, 305, 64));
    EXPECT_EQ (box.getDecreaseButton().getBounds(), juce::Rectangle<int> (15, 0, 30, 64));
    EXPECT_EQ (box.getIncreaseButton().getBounds(), juce::Rectangle<int> (260, 0, 30, 64));
    EXPECT_FLOAT_EQ (box.getTextField().getFont().getHeight(), 64 * 0.6f);

    box.setSize (8, 10); // too narrow: no negative sizes
    EXPECT_GE (box.getIncreaseButton().getWidth(), 0);
    EXPECT_GE (box.getDecreaseButton().getWidth(), 0);
}

//==============================================================================
TEST (InfoPanel, namesTheVersionTheWrapperAndThisPlatform)
{
    EXPECT_EQ (InfoComponent::versionLine(), "KW-7, VERSION 1.0.1");
#if JUCE_LINUX && JUCE_INTEL && JUCE_64BIT
    EXPECT_EQ (InfoComponent::platformText(), "Linux64-Intel");
    EXPECT_EQ (InfoComponent::platformLine ("Standalone"), "STANDALONE, LINUX64-INTEL");
    EXPECT_EQ (InfoComponent::platformLine ("CLAP"), "CLAP, LINUX64-INTEL");
    EXPECT_EQ (InfoComponent::platformLine ("Undefined"), "UNDEFINED, LINUX64-INTEL");
#endif

    // The processor's own wrapper text: what the plug-in and the standalone program show.
    EXPECT_EQ (Looper::wrapperTypeText (juce::AudioProcessor::wrapperType_Standalone, false), "Standalone");
    EXPECT_EQ (Looper::wrapperTypeText (juce::AudioProcessor::wrapperType_Undefined, true), "CLAP");

    Looper looper;
    InfoComponent info (looper);
    EXPECT_EQ (info.getWrapperText(), looper.getWrapperTypeString());
    info.setSize (320, 300);
    EXPECT_FLOAT_EQ (info.getTextFont().getHeight(), 42.0f);
    EXPECT_EQ (info.getCopyButton().getBounds(), juce::Rectangle<int>()); // wired, not placed

    // Painted: white text in the top two bands (0..60 and 60..108), nothing below.
    juce::Image image (juce::Image::ARGB, 320, 300, true);
    {
        juce::Graphics g (image);
        info.paintEntireComponent (g, false);
    }
    auto whiteRowsIn = [&] (int top, int bottom) {
        int rows = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 320; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 200 && image.getPixelAt (x, y).getBrightness() > 0.9f)
                {
                    ++rows;
                    break;
                }
        return rows;
    };
    EXPECT_GT (whiteRowsIn (0, 60), 10);
    EXPECT_GT (whiteRowsIn (60, 108), 10);
    EXPECT_EQ (whiteRowsIn (108, 300), 0);

    // The copy button puts the diagnostics text on the clipboard.
    juce::SystemClipboard::copyTextToClipboard ("before");
    info.getCopyButton().triggerClick();
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_TRUE (juce::SystemClipboard::getTextFromClipboard().startsWith ("Version: "));
}
