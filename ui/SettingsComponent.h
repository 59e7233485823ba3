#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "kit/Broadcaster.h"
#include "kit/LNFAllocator.h"
#include "processor/LinkInterface.h"
#include "ui/InfoComponent.h"
#include "ui/NumberComponent.h"
#include "ui/SvgViewComponent.h"

#include <memory>

class Looper;

/**
    The settings panel that the top bar's Settings button fades in over the editor: nine
    combo boxes, the looper-number box and two toggles bound to the looper's parameters both
    ways, a toggle that switches Ableton Link for the whole process (and follows Link's real
    state, whoever switched it), and the information lines. The captions belong to the
    background artwork; the controls' own texts are their tooltips. Laid out on a 2200 x 1130
    design. Message thread.
*/
class SettingsComponent : public juce::Component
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

private:
    void setupToggle (BoundToggle& toggle, const juce::String& parameterID, const juce::String& tooltip, bool bind);
    void setupComboBox (BoundComboBox& combo, const juce::String& parameterID, const juce::StringArray& items,
                        const juce::String& tooltip);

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
