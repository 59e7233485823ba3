#include "ui/UndoRedoComp.h"

// Both buttons send their actions through the looper controller given here. resized stacks them in
// a column, Undo first.
UndoRedoComp::UndoRedoComp (LooperController* c)
    : ActionButtonPair (c,
                        { "Undo", "undo_svg", juce::DrawableButton::ImageStretched, "Undo the most recent action.", ActionID::Undo },
                        { "Redo", "redo_svg", juce::DrawableButton::ImageStretched, "Redo the most recent action.", ActionID::Redo },
                        Images::plain)
{
}

UndoRedoComp::~UndoRedoComp() = default;

void UndoRedoComp::resized()
{
    layOutColumn (firstButton, secondButton);
}
