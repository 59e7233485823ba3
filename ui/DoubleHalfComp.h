/*
 * Declares the Double/Half column as a button pair: the first button is Double and the second
 * Half, each reachable through a named accessor.
 */
#pragma once

#include "ui/ActionButtonPair.h"

/** A column with Double above Half. */
class DoubleHalfComp : public ActionButtonPair
{
public:
    explicit DoubleHalfComp (LooperController* controller);
    ~DoubleHalfComp() override;

    void resized() override;

    juce::DrawableButton& getDoubleButton() noexcept { return firstButton; }
    juce::DrawableButton& getHalfButton() noexcept { return secondButton; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleHalfComp)
};
