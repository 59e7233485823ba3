#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "kit/Broadcaster.h"
#include "kit/LNFAllocator.h"
#include "processor/LinkInterface.h"
#include "ui/InfoComponent.h"
#include "ui/NumberComponent.h"
#include "ui/SvgViewComponent.h"

#include <memory>
#include <optional>

class Looper;

/**
    The settings panel that the top bar's Settings button fades in over the editor: nine
    combo boxes, the looper-number box and two toggles bound to the looper's parameters both
    ways, a toggle that switches Ableton Link for the whole process (and follows Link's real
    state, whoever switched it), and the information lines. The captions belong to the
    background artwork; the controls' own texts are their tooltips. Laid out on a 2200 x 1130
    design. Message thread.

    The standalone program's panel also shows a tempo field, with a caption of its own, where
    the musician types the tempo of the song: the standalone's grid and quantised loop lengths
    follow it (its audio player has no tempo). A plug-in's tempo is its host's: no field there.
*/
class SettingsComponent : public juce::Component,
                          private juce::ChangeListener
{
public:
    static constexpr float designWidth = 2200.0f;
    static constexpr float designHeight = 1130.0f;
    static constexpr const char* linkToggleID = "Enable Link"; // names no parameter

    SettingsComponent (Looper& looper, juce::AudioProcessorValueTreeState& parameters);
    ~SettingsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** A combo box bound to its parameter. */
    struct BoundComboBox
    {
        juce::ComboBox box;
        std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;
    };

    /** A toggle with images, bound to its parameter when it has one. */
    struct BoundToggle
    {
        explicit BoundToggle (const juce::String& name) : button (name, juce::DrawableButton::ImageFitted) {}
        juce::DrawableButton button;
        std::unique_ptr<juce::ButtonParameterAttachment> attachment;
    };

    /** The panel's combo boxes with their parameter IDs, in the panel's order (for tests). */
    std::vector<std::pair<juce::String, juce::ComboBox*>> getComboBoxes();

    juce::DrawableButton& getLinkToggle() noexcept { return linkToggle.button; }
    juce::DrawableButton& getHitDetectionToggle() noexcept { return hitDetectionToggle.button; }
    juce::DrawableButton& getRetroactiveToggle() noexcept { return retroactiveToggle.button; }
    NumberComponent& getNumberBox() noexcept { return numberBox; }
    InfoComponent& getInfoPanel() noexcept { return infoPanel; }
    /** The standalone program's tempo field (never shown in a plug-in) and its caption. */
    juce::Label& getTempoField() noexcept { return tempoField; }
    juce::Label& getTempoCaption() noexcept { return tempoCaption; }

    /** A tempo as the field shows it: up to two decimals, no trailing zeros (120, 87.5). */
    static juce::String tempoText (double bpm);

    /** The tempo a typed text names: digits with at most one decimal point, blanks around them
        allowed; nothing for any other text. */
    static std::optional<double> parseTempo (const juce::String& text);

private:
    void visibilityChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override; // a state was restored
    void showOwnTempo();

    void setupToggle (BoundToggle& toggle, const juce::String& parameterID, const juce::String& tooltip, bool bind);
    void setupComboBox (BoundComboBox& combo, const juce::String& parameterID, const juce::StringArray& items,
                        const juce::String& tooltip);

    Looper& looper;
    juce::AudioProcessorValueTreeState& parameters;
    juce::Component spacer; // one empty grid cell; never shown
    std::unique_ptr<juce::ParameterAttachment> looperNumberBinding;
    BoundComboBox tempoChangeBox;
    BoundToggle hitDetectionToggle { "Hit Detection" };
    BoundToggle linkToggle { "Link" };
    juce::SharedResourcePointer<LinkInterface> link;
    kit::ScopedCallback linkSubscription;
    InfoComponent infoPanel;
    BoundToggle retroactiveToggle { "Retroactive" };
    NumberComponent numberBox;
    BoundComboBox looperGroupBox;
    BoundComboBox audioThruBox;
    BoundComboBox afterRecordingBox;
    BoundComboBox loopLengthBox;
    BoundComboBox clearFadeBox;
    BoundComboBox stopFadeBox;
    BoundComboBox subdivisionBox;
    BoundComboBox quantiseBox;
    SvgViewComponent background;
    juce::SharedResourcePointer<kit::LNFAllocator> lookAndFeelStore;
    juce::Label tempoCaption;
    juce::Label tempoField;
    bool hasTempoField = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
