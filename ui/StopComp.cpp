/*
 * Fills an ActionButtonPair with a Stop button and a Fade to Stop button, each with its image, fit
 * mode, tooltip and action, and lays them out through the base class.
 */
#include "ui/StopComp.h"

StopComp::StopComp (LooperController* c)
    : ActionButtonPair (c,
                        { "Stop", "stop_svg", juce::DrawableButton::ImageFitted, "Stop the current loop playback.", ActionID::Stop },
                        { "Fade to Stop", "fade_svg", juce::DrawableButton::ImageStretched, "Fades out the current loop buffer.", ActionID::FadeToStop },
                        Images::toggling)
{
}

StopComp::~StopComp() = default;

void StopComp::resized()
{
    layOutPair (firstButton, secondButton, true);
}
