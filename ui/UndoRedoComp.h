/*
 * Declares the Undo/Redo column, which is built on the shared two-button base, and exposes both
 * buttons for tests and layout.
 */
#pragma once

#include "ui/ActionButtonPair.h"

/** A column with Undo above Redo. */
class UndoRedoComp : public ActionButtonPair
{
public:
    explicit UndoRedoComp (LooperController* controller);
    ~UndoRedoComp() override;

    void resized() override;

    juce::DrawableButton& getUndoButton() noexcept { return firstButton; }
    juce::DrawableButton& getRedoButton() noexcept { return secondButton; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UndoRedoComp)
};
