/*
 * Holds the transport button and the feedback knob and ties the knob to the "fb" parameter. It
 * sends the knob's value text to the tooltip strip while the knob moves and drops it when a drag
 * ends.
 */
#include "ui/TransportComp.h"

#include "ui/TooltipComp.h"

#include <cmath>

TransportComp::TransportComp (juce::AudioProcessorValueTreeState& parameters, LooperController* controller,
                              TransportManager* transport, TooltipComp* tooltipStrip, ActionOnBeat* beatSource)
    : triStateButton (controller, transport, beatSource),
      tooltip (tooltipStrip)
{
    addAndMakeVisible (slider);
    addAndMakeVisible (triStateButton);
    attachFeedbackSlider (parameters);
}

TransportComp::~TransportComp()
{
    // The callbacks capture this, so they are cleared before the members go and cannot reach a
    // half-destroyed component.
    slider.onDragStart = nullptr;
    slider.onValueChange = nullptr;
    slider.onDragEnd = nullptr;
}

void TransportComp::attachFeedbackSlider (juce::AudioProcessorValueTreeState& parameters)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setName ("Feedback");
    slider.setTooltip ("Feedback the existing loop buffer into overdub recordings.");

    // Resetting first means a repeated call never leaves two attachments on the knob. A state
    // without "fb" leaves the knob unattached.
    feedbackAttachment.reset();
    if (auto* fb = parameters.getParameter ("fb"))
        feedbackAttachment = std::make_unique<juce::SliderParameterAttachment> (*fb, slider, parameters.undoManager);

    slider.onDragStart = [this] { showFeedbackTooltip(); };
    // This also runs when the attachment moves the knob for a host or undo change, not only during
    // a drag.
    slider.onValueChange = [this] { showFeedbackTooltip(); };
    slider.onDragEnd = [this]
    {
        if (tooltip != nullptr)
            tooltip->hideTooltip();
    };

    // Brings the ring in front of the transport button without taking keyboard focus.
    slider.toFront (false);
}

void TransportComp::showFeedbackTooltip()
{
    if (tooltip != nullptr)
        tooltip->showTooltip ("Feedback", slider.getTextFromValue (slider.getValue()));
}

void TransportComp::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    slider.setBounds (0, 0, w, h);

    // For example, a 200-pixel square gives bw = ceil(156.0) = 156, placed at 100 - 78 = 22, which
    // centres the button.
    const auto bw = (int) std::ceil ((float) w * 0.78f);
    const auto bh = (int) std::ceil ((float) h * 0.78f);
    triStateButton.setBounds (w / 2 - bw / 2, h / 2 - bh / 2, bw, bh);
}
