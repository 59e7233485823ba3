/*
 * Builds the settings panel and keeps it in step with the processor's parameters. The combo boxes
 * and two of the toggles are bound both ways through framework attachments, and the looper-number
 * box is bound through a ParameterAttachment whose callback writes the box's text. The Link toggle
 * follows a subscription to the shared LinkInterface. The destructor drops these bindings before
 * the controls they touch. resized scales fixed design coordinates to the panel's size and lays
 * the boxes and toggles out in grids. In the standalone program, a tempo field edits the looper's
 * own tempo and refreshes itself on visibility changes and transport change messages.
 */
#include "ui/SettingsComponent.h"

#include "engine/AudioThruManager.h"
#include "engine/FadeManager.h"
#include "engine/LoopLengthManager.h"
#include "engine/QuantizeGrid.h"
#include "engine/RetroActiveLoopStartManager.h"
#include "engine/TempoChangeHandler.h"
#include "engine/dsp/TransientDetector.h"
#include "engine/TransportManager.h"
#include "processor/Looper.h"
#include "processor/LooperGroupController.h"
#include "processor/LooperNumberController.h"
#include "ui/AppFonts.h"
#include "ui/AppLookAndFeel.h"
#include "resources/EmbeddedResources.h"
#include "ui/ResourceDrawables.h"

namespace
{
// Each list's order must match its parameter's choices, because the attachment pairs items with
// choices by position.
const juce::StringArray afterRecordingChoices { "PLAY", "OVERDUB", "STOP" };
const juce::StringArray tempoChangeChoices { "REPITCH", "STRETCH" };
const juce::StringArray looperGroupChoices { "None", "1", "2", "3" };

// The value is truncated and then clamped to 0..maxValue. For example, 3.0 gives "3", and -1 or 0
// give "None".
juce::String looperNumberText (float value)
{
    const auto index = juce::jlimit (0, NumberComponent::maxValue, (int) value);
    return index == 0 ? juce::String ("None") : juce::String (index);
}
} // namespace

SettingsComponent::SettingsComponent (Looper& looper, juce::AudioProcessorValueTreeState& p)
    : looper (looper),
      parameters (p),
      infoPanel (looper),
      background (EmbeddedResources::settings_background_svg, (size_t) EmbeddedResources::settings_background_svgSize)
{
    setName (AppLookAndFeel::settingsPanelName);

    // An unknown ID gives a null parameter, which leaves no binding and leaves the number box
    // unattached (see the check further down). The callback writes without notification, so
    // showing a value does not feed back into the parameter.
    if (auto* number = parameters.getParameter (LooperNumberController::paramID))
        looperNumberBinding = std::make_unique<juce::ParameterAttachment> (
            *number, [this] (float value) { numberBox.getTextField().setText (looperNumberText (value), juce::dontSendNotification); },
            parameters.undoManager);

    // Components added later sit in front, so adding the background first keeps it behind every
    // control.
    addAndMakeVisible (background);
    addAndMakeVisible (infoPanel);

    // Both fade boxes offer the same list, built once here.
    const auto fadeChoices = FadeManager::getFadeChoices();
    setupComboBox (clearFadeBox, FadeManager::clearFadeParamID, fadeChoices, "Clear Fade Time");
    setupComboBox (stopFadeBox, FadeManager::stopFadeParamID, fadeChoices, "Stop Fade Time");
    setupComboBox (tempoChangeBox, TempoChangeHandler::paramID, tempoChangeChoices, "Tempo Change Algorithm");

    addAndMakeVisible (numberBox);
    if (looperNumberBinding != nullptr)
        numberBox.attachToParameter (*looperNumberBinding, "Looper # On Kettlewisp Pedal");

    setupComboBox (looperGroupBox, LooperGroupController::paramID, looperGroupChoices, "Looper Group Number");
    setupComboBox (audioThruBox, AudioThruManager::paramID, AudioThruManager::getChoices(), "Input -> Output");
    setupComboBox (afterRecordingBox, TransportManager::actionAfterRecordingParamID, afterRecordingChoices, "Action after loop is recorded");
    setupComboBox (loopLengthBox, LoopLengthManager::paramID, LoopLengthManager::getChoices(), "Length of recorded loop");
    setupComboBox (quantiseBox, QuantizeGrid::quantizeParamID, getQuantizeChoices(), "How tight to snap to grid");
    setupComboBox (subdivisionBox, QuantizeGrid::subdivisionParamID, getSubdivisionChoices(), "For Scrambler/MIDI trigger");

    setupToggle (retroactiveToggle, RetroActiveLoopStartManager::paramID, "Allows for late button presses", true);
    // linkToggleID names no parameter, so the lookup finds none: the button keeps its constructed
    // name "Link", and with bind false it gets no attachment.
    setupToggle (linkToggle, linkToggleID, "Turn Link On/Off", false);

    // The Link toggle shows Link's real state: a click asks Link to switch, and the toggle turns
    // when Link says it did (the pedal's session mode and another process's settings file
    // switch it the same way).
    auto& linkButton = linkToggle.button;
    linkButton.setClickingTogglesState (false);
    linkButton.setToggleState (link->isLinkEnabled(), juce::dontSendNotification);
    linkButton.onClick = [this]
    {
        link->setLinkEnabled (! link->isLinkEnabled());
        // This stores the state read back from Link after the request, not the state that was
        // asked for.
        link->linkEnabledToRestore = link->isLinkEnabled();
    };
    // The connection lives in linkSubscription, and the destructor disconnects it, so this lambda
    // cannot run once the panel is gone.
    linkSubscription = link->linkEnabledChanged.connect ([this] (bool on) {
        linkToggle.button.setToggleState (on, juce::dontSendNotification);
    });

    // On means "OFF": the toggle is lit while hits are not detected, as its caption says.
    setupToggle (hitDetectionToggle, TransientDetector::paramID, "Snap to Transient", true);

    // The standalone program's own tempo. The artwork has no caption for it (a plug-in shows no
    // field), so the caption is a label drawn like the artwork's captions.
    hasTempoField = looper.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    if (hasTempoField)
    {
        tempoCaption.setText ("TEMPO (BPM)", juce::dontSendNotification);
        tempoCaption.setColour (juce::Label::textColourId, juce::Colour (0xffaeb8c3));
        tempoCaption.setJustificationType (juce::Justification::bottomLeft);
        tempoCaption.setBorderSize ({});
        tempoCaption.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (tempoCaption);

        tempoField.setName ("Tempo");
        tempoField.setTooltip ("Tempo of the song, for the grid and loop lengths");
        // A single click opens the editor, and losing focus keeps the typed text rather than
        // discarding it.
        tempoField.setEditable (true, false, false);
        tempoField.setJustificationType (juce::Justification::centredLeft);
        tempoField.setColour (juce::Label::backgroundColourId, juce::Colour (0xff000000));
        tempoField.setColour (juce::Label::textColourId, juce::Colours::white);
        tempoField.setColour (juce::Label::outlineColourId, juce::Colour (0xff555555));
        tempoField.setColour (juce::Label::textWhenEditingColourId, juce::Colours::black);
        tempoField.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::white);
        tempoField.onEditorShow = [this] {
            // At most 8 characters of digits, points and spaces can be typed. parseTempo trims the
            // spaces at the ends.
            if (auto* editor = tempoField.getCurrentTextEditor())
                editor->setInputRestrictions (8, "0123456789. ");
        };
        // An edit that ends with a text that is no tempo from 20 to 999 BPM leaves the tempo as
        // it was; the field always ends showing the tempo in use. (The label takes the editor's
        // text only after its editor-hide callback, so the text change is the place to look.)
        tempoField.onTextChange = [this] {
            if (const auto bpm = parseTempo (tempoField.getText()))
                this->looper.setOwnTempo (*bpm);
            // Writing without notification keeps this callback from firing again.
            showOwnTempo();
        };
        // The field starts out showing the tempo already in use.
        showOwnTempo();
        addAndMakeVisible (tempoField);
        // Every state restore announces itself through the transport's change message.
        looper.looperProc.transportManager.addChangeListener (this);
    }
}

SettingsComponent::~SettingsComponent()
{
    // The listener was added only when the field exists, so it is removed only then.
    if (hasTempoField)
        looper.looperProc.transportManager.removeChangeListener (this);
    // The attachments go before the controls they drive.
    for (auto* combo : { &tempoChangeBox, &looperGroupBox, &audioThruBox, &afterRecordingBox, &loopLengthBox,
                         &clearFadeBox, &stopFadeBox, &subdivisionBox, &quantiseBox })
        combo->attachment.reset();
    for (auto* toggle : { &retroactiveToggle, &hitDetectionToggle })
        toggle->attachment.reset();
    // This disconnects before the members go, so a Link change during destruction cannot reach the
    // toggle.
    linkSubscription.disconnect();
    // numberBox is declared after this binding, so by default it would be destroyed first.
    // Resetting here ends the binding while the box it writes to still exists.
    looperNumberBinding.reset();
}

// The toggle images are vector drawables from the toggle_off_svg and toggle_on_svg assets. As in
// setupDrawableButton, clicks flip the toggle state and the background behind the on image is
// transparent.
void SettingsComponent::setupToggle (BoundToggle& toggle, const juce::String& parameterID, const juce::String& tooltip, bool bind)
{
    auto& button = toggle.button;
    addAndMakeVisible (button);

    const auto off = createDrawableFromResource ("toggle_off_svg");
    const auto on = createDrawableFromResource ("toggle_on_svg");
    button.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    button.setClickingTogglesState (true);
    button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour());

    auto* parameter = parameters.getParameter (parameterID);
    // Without a parameter, the button keeps the name given in its BoundToggle constructor.
    if (parameter != nullptr)
        button.setName (parameter->getName (1024));
    button.setTooltip (tooltip);

    if (bind)
    {
        // Any earlier attachment is destroyed before a new one is made, so a button never ends up
        // driven by two attachments.
        toggle.attachment.reset();
        if (parameter != nullptr)
            toggle.attachment = std::make_unique<juce::ButtonParameterAttachment> (*parameter, button, parameters.undoManager);
    }
}

void SettingsComponent::setupComboBox (BoundComboBox& combo, const juce::String& parameterID, const juce::StringArray& items,
                                       const juce::String& tooltip)
{
    auto& box = combo.box;
    addAndMakeVisible (box);
    // Item IDs start at 1 because the combo box reserves ID 0 for no selection.
    box.addItemList (items, 1);
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff000000));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff000000));

    auto* parameter = parameters.getParameter (parameterID);
    if (parameter != nullptr)
        box.setName (parameter->getName (1024));
    box.setTooltip (tooltip);

    combo.attachment.reset();
    if (parameter != nullptr)
        combo.attachment = std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, box, parameters.undoManager);
}

// The list follows the layout grid's order row by row, leaving out the number box and the spacer:
// nine boxes.
std::vector<std::pair<juce::String, juce::ComboBox*>> SettingsComponent::getComboBoxes()
{
    return { { TransportManager::actionAfterRecordingParamID, &afterRecordingBox.box },
             { TempoChangeHandler::paramID, &tempoChangeBox.box },
             { FadeManager::clearFadeParamID, &clearFadeBox.box },
             { LooperGroupController::paramID, &looperGroupBox.box },
             { LoopLengthManager::paramID, &loopLengthBox.box },
             { FadeManager::stopFadeParamID, &stopFadeBox.box },
             { QuantizeGrid::quantizeParamID, &quantiseBox.box },
             { AudioThruManager::paramID, &audioThruBox.box },
             { QuantizeGrid::subdivisionParamID, &subdivisionBox.box } };
}

juce::String SettingsComponent::tempoText (double bpm)
{
    // Two decimals, then trailing zeros and a bare point are trimmed. For example, 120 gives
    // "120.00", then "120.", then "120", and 87.5 gives "87.50", then "87.5". The check for a
    // point keeps a text without decimals, such as "100", from losing its zeros.
    auto text = juce::String (bpm, 2);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

std::optional<double> SettingsComponent::parseTempo (const juce::String& text)
{
    const auto t = text.trim();
    // The checks reject an empty text, any character other than digits and a point, a second
    // point, and a text made only of points. So " 87.5 " gives 87.5 and "120." gives 120, while
    // "1.2.3", "." and "12 0" give nothing. No range is checked here.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.') || ! t.containsAnyOf ("0123456789"))
        return std::nullopt;
    return t.getDoubleValue();
}

void SettingsComponent::showOwnTempo()
{
    // Skipped while the editor is open, so a refresh never overwrites text the musician is typing.
    if (hasTempoField && ! tempoField.isBeingEdited())
        tempoField.setText (tempoText (looper.getOwnTempo()), juce::dontSendNotification);
}

void SettingsComponent::visibilityChanged()
{
    // Showing the panel picks up a tempo that changed while it was hidden.
    showOwnTempo();
}

void SettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showOwnTempo();
}

void SettingsComponent::paint (juce::Graphics& g)
{
    // The background artwork keeps its aspect ratio, so any margin it leaves shows this black
    // fill.
    g.fillAll (juce::Colour (0xff000000));
}

void SettingsComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Design units map to pixels by the ratio on each axis, and x and y truncate. For example, at
    // a width of 1100, sx is 0.5 and x(1635) gives 817.
    const auto sx = (float) w / designWidth;
    const auto sy = (float) h / designHeight;
    const auto x = [sx] (float units) { return (int) (units * sx); };
    const auto y = [sy] (float units) { return (int) (units * sy); };

    background.setBounds (0, 0, w, h);

    using Track = juce::Grid::TrackInfo;
    const auto fr = [] { return Track (juce::Grid::Fr (1)); };

    juce::Grid boxes;
    boxes.templateColumns = { fr(), fr(), fr() };
    boxes.templateRows = { fr(), fr(), fr(), fr() };
    // The margins are in top, right, bottom, left order: 0, 120, 70 and 120 design units.
    const juce::GridItem::Margin boxMargin (0.0f, sx * 120.0f, sy * 70.0f, sx * 120.0f);
    // The 11 items fill the 3 x 4 cells row by row. The spacer takes the third cell of row three,
    // and the last cell stays empty.
    for (auto* c : std::initializer_list<juce::Component*> { &afterRecordingBox.box, &tempoChangeBox.box, &clearFadeBox.box,
                                                             &looperGroupBox.box, &loopLengthBox.box, &stopFadeBox.box,
                                                             &numberBox, &quantiseBox.box, &spacer,
                                                             &audioThruBox.box, &subdivisionBox.box })
        boxes.items.add (juce::GridItem (*c).withMargin (boxMargin));
    // Each cell is 1635 / 3 = 545 by 538 / 4 = 134.5 design units. After the margins, each box is
    // 305 by 64.5 units, the same height the tempo field uses.
    boxes.performLayout ({ x (20.0f), y (350.0f), x (1635.0f), y (538.0f) });

    // Every box takes its text height from the subdivision box, which the grid sizes last: the
    // boxes laid out before it took their fonts from its old height, so they set them again.
    for (auto& [id, box] : getComboBoxes())
        box->resized();

    // The toggles sit in one column, top to bottom: Link, hit detection, retroactive.
    juce::Grid toggles;
    toggles.templateColumns = { fr() };
    toggles.templateRows = { fr(), fr(), fr() };
    const juce::GridItem::Margin toggleMargin (0.0f, 0.0f, sy * 45.0f, 0.0f);
    for (auto* c : { &linkToggle.button, &hitDetectionToggle.button, &retroactiveToggle.button })
        toggles.items.add (juce::GridItem (*c).withMargin (toggleMargin));
    // Each row is 255 / 3 = 85 units tall. Less the 45-unit bottom margin, that gives a 40 by 40
    // unit toggle.
    toggles.performLayout ({ x (1220.0f), y (622.0f), x (40.0f), y (255.0f) });

    infoPanel.setBounds (x (1775.0f), y (480.0f), x (320.0f), y (300.0f));

    // Above the information panel, level with the first row of boxes and their captions.
    tempoCaption.setBounds (x (1775.0f), y (300.0f), x (320.0f), y (42.0f));
    tempoCaption.setFont (juce::Font (robotoRegular()).withHeight ((float) y (34.0f)));
    tempoField.setBounds (x (1775.0f), y (350.0f), x (320.0f), y (64.5f));
    // The text fills 0.6 of the field's height. At design size, y(64.5) truncates to 64, giving a
    // 38.4-pixel font.
    tempoField.setFont (juce::Font (robotoRegular()).withHeight ((float) y (64.5f) * 0.6f));
}
