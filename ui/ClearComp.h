#pragma once

#include "ui/ActionButtonPair.h"

/** Clear and Fade to Clear, right of the transport button. */
class ClearComp : public ActionButtonPair
{
public:
    explicit ClearComp (LooperController* controller);
    ~ClearComp() override;

    void resized() override;
    void paint (juce::Graphics&) override {}

    juce::DrawableButton& getClearButton() noexcept { return firstButton; }
    juce::DrawableButton& getFadeButton() noexcept { return secondButton; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClearComp)
};
