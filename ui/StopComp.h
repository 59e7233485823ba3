#pragma once

#include "ui/ActionButtonPair.h"

/** Fade to Stop and Stop, left of the transport button. */
class StopComp : public ActionButtonPair
{
public:
    explicit StopComp (LooperController* controller);
    ~StopComp() override;

    void resized() override;
    void paint (juce::Graphics&) override {}

    juce::DrawableButton& getStopButton() noexcept { return firstButton; }
    juce::DrawableButton& getFadeButton() noexcept { return secondButton; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StopComp)
};
