#include "ui/NumberComponent.h"

#include "ui/AppFonts.h"
#include "ui/ResourceDrawables.h"

#include <cmath>

NumberComponent::NumberComponent()
    : font (juce::Font (robotoRegular()).withHeight (20.0f).withHorizontalScale (1.0f).withExtraKerningFactor (0.0f))
{
    setupDrawableButton (increaseButton, "up_svg", "");
    setupDrawableButton (decreaseButton, "down_svg", "");
    // The arrows step the value; they have no state of their own to show.
    increaseButton.setClickingTogglesState (false);
    decreaseButton.setClickingTogglesState (false);

    addAndMakeVisible (textField);
    addAndMakeVisible (increaseButton);
    addAndMakeVisible (decreaseButton);

    textField.setEditable (true, false, false);
    textField.setFont (font);
    textField.setColour (juce::Label::backgroundColourId, juce::Colour (0xff000000));
    textField.setColour (juce::Label::outlineColourId, juce::Colour (0xff000000));
    textField.setJustificationType (juce::Justification::centred);
}

NumberComponent::~NumberComponent() = default;

int NumberComponent::leadingNumber (const juce::String& text)
{
    // At most a few digits reach here (the editor takes three), but a host or a test may set
    // any text: stop adding digits long before an int could overflow.
    int n = 0;
    for (auto c : text)
    {
        if (c < '0' || c > '9')
            break;
        n = juce::jmin (n * 10 + (int) (c - '0'), 1000000);
    }
    return n;
}

void NumberComponent::setValue (int value)
{
    if (binding == nullptr)
        return;

    binding->setValueAsCompleteGesture ((float) juce::jlimit (0, maxValue, value));
    // An unchanged value sends nothing back, which would leave a typed "60" standing beside a
    // value of 49: the field always ends up showing the value the looper really has.
    binding->sendInitialUpdate();
}

void NumberComponent::attachToParameter (juce::ParameterAttachment& b, const juce::String& tooltip)
{
    binding = &b;

    textField.onEditorShow = [this]
    {
        if (auto* editor = textField.getCurrentTextEditor())
        {
            editor->setJustification (juce::Justification::centred);
            editor->setInputRestrictions (maxDigits, "0123456789");
            // "None" is a caption, not digits to edit: left in the field its four letters fill
            // the three-digit limit, and with the caret placed anywhere in it every digit typed
            // would be refused. The field opens empty instead; ending the edit empty keeps 0.
            if (! textField.getText().containsOnly ("0123456789"))
                editor->setText ({}, false);
        }
    };

    // The framework calls onEditorHide before the typed text reaches the label, so the edit is
    // read once the label has taken it. Clearing the field means no pedal slot.
    textField.onTextChange = [this]
    {
        const auto text = textField.getText();
        setValue (text.isEmpty() ? 0 : leadingNumber (text));
    };

    binding->sendInitialUpdate();

    textField.setName ("Hardware Looper");
    textField.setTooltip (tooltip);

    increaseButton.onClick = [this] { setValue (leadingNumber (textField.getText()) + 1); };
    decreaseButton.onClick = [this] { setValue (leadingNumber (textField.getText()) - 1); };
}

void NumberComponent::resized()
{
    auto area = getLocalBounds();
    textField.setBounds (area);

    const auto w = (float) getWidth();
    const auto margin = (int) std::nearbyint (w * 0.05f);
    const auto buttonWidth = (int) std::nearbyint (w * 0.1f);

    area.removeFromLeft (juce::jmin (margin, area.getWidth()));
    decreaseButton.setBounds (area.removeFromLeft (juce::jmin (buttonWidth, area.getWidth())));
    area.removeFromRight (juce::jmin (margin, area.getWidth()));
    increaseButton.setBounds (area.removeFromRight (juce::jmin (buttonWidth, area.getWidth())));

    textField.setFont (font.withHeight ((float) getHeight() * 0.6f));
}
