#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The looper-number box of the settings panel: which pedal slot this looper answers to
    ("looper_num", 0 = "None", 1 to 49). The user types up to three digits into the field or
    steps the value with the arrows at its sides; every change reaches the parameter as one
    complete gesture through the binding its owner hands over, which also shows the parameter's
    value in the field. Message thread.
*/
class NumberComponent : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    static constexpr int maxDigits = 3;
    static constexpr int maxValue = 49;

    NumberComponent();
    ~NumberComponent() override;

    /** Once, after construction; the binding is owned by the caller and outlives this box. */
    void attachToParameter (juce::ParameterAttachment& binding, const juce::String& tooltip);

    void paint (juce::Graphics&) override {}
    void resized() override;

    /** The field: the owner's binding writes the value's text into it. */
    juce::Label& getTextField() noexcept { return textField; }
    juce::DrawableButton& getIncreaseButton() noexcept { return increaseButton; }
    juce::DrawableButton& getDecreaseButton() noexcept { return decreaseButton; }

    /** The text's leading decimal digits as a number; 0 when it starts with none ("None"). */
    static int leadingNumber (const juce::String& text);

private:
    void setValue (int value);

    juce::Label textField;
    juce::DrawableButton increaseButton { "Increase Value", juce::DrawableButton::ImageFitted };
    juce::DrawableButton decreaseButton { "Decrease Value", juce::DrawableButton::ImageFitted };
    juce::Font font;
    juce::ParameterAttachment* binding = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberComponent)
};
