#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/FeedbackSlider.h"
#include "ui/TriStateButton.h"

#include <memory>

class TooltipComp;

/**
    The square centre piece of the controls: the transport button at 78 % of the size, and the
    feedback knob's ring around it, in front of it but taking the mouse only on its thumb.
    While the knob is dragged (or "fb" changes), the tooltip strip shows "Feedback" and the
    value's text. Message thread only.
*/
class TransportComp : public juce::Component
{
public:
    using FeedbackSlider = ::FeedbackSlider;

    TransportComp (juce::AudioProcessorValueTreeState& parameters, LooperController* controller,
                   TransportManager* transport, TooltipComp* tooltip, ActionOnBeat* beatSource);
    ~TransportComp() override;

    void resized() override;

    /** Ties the knob to "fb" when the parameter state holds it. */
    void attachFeedbackSlider (juce::AudioProcessorValueTreeState& parameters);

    FeedbackSlider& getSlider() noexcept { return slider; }
    TriStateButton& getTriStateButton() noexcept { return triStateButton; }

private:
    void showFeedbackTooltip();

    FeedbackSlider slider;
    std::unique_ptr<juce::SliderParameterAttachment> feedbackAttachment;
    TriStateButton triStateButton;
    TooltipComp* tooltip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportComp)
};
