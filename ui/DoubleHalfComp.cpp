/*
 * Builds the Double and Half pair from two descriptions, each giving name, image resource,
 * stretched placement, tooltip and the action a click performs, and lays them out as a column.
 */
#include "ui/DoubleHalfComp.h"

DoubleHalfComp::DoubleHalfComp (LooperController* c)
    : ActionButtonPair (c,
                        { "Double", "double_svg", juce::DrawableButton::ImageStretched, "Doubles the length of the current loop.", ActionID::DoubleLoop },
                        { "Half", "half_svg", juce::DrawableButton::ImageStretched, "Cuts the current loop in half.", ActionID::HalfLoop },
                        Images::plain)
{
}

DoubleHalfComp::~DoubleHalfComp() = default;

void DoubleHalfComp::resized()
{
    layOutColumn (firstButton, secondButton);
}
