/*
 * Builds the Clear and Fade to Clear pair from two button descriptions. Each gives a name, image
 * resource, placement, tooltip and the action a click performs, and the shared pair layout places
 * them.
 */
#include "ui/ClearComp.h"

ClearComp::ClearComp (LooperController* c)
    : ActionButtonPair (c,
                        { "Clear", "clear_svg", juce::DrawableButton::ImageFitted, "Clears the current loop buffer.", ActionID::Clear },
                        { "Fade to Clear", "fade_svg", juce::DrawableButton::ImageStretched, "Fades out the current loop buffer, and then clears it.", ActionID::FadeToClear },
                        Images::toggling)
{
}

ClearComp::~ClearComp() = default;

void ClearComp::resized()
{
    layOutPair (firstButton, secondButton, false);
}
