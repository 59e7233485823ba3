/*
 * Links the looper state choice parameter to a controller in both directions: setState writes the
 * controller's state into it, and requested turns other writes into actions. The updating flag and
 * the remembered ownWrite index keep the controller's own writes from being taken as requests.
 */
#include "processor/LooperStateAttachment.h"

#include "processor/LooperController.h"

void LooperStateAttachment::addParameters (ParameterList& params)
{
    // The choice order matches actionForIndex, so writing index 3 requests Record.
    createChoiceParameter (params, paramID, "Looper State", { "Cleared", "Stopped", "Playing", "Recording", "Overdubbing" }, 0);
}

LooperStateAttachment::LooperStateAttachment (juce::AudioProcessorValueTreeState& parameters, LooperController* c)
    : controller (c)
{
    auto* parameter = parameters.getParameter (paramID);
    jassert (parameter != nullptr);
    // A parameter of another type leaves this null, and then setState does nothing and getIndex
    // returns 0.
    choiceParameter = dynamic_cast<juce::AudioParameterChoice*> (parameter);
    attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float v) { requested (v); });
}

LooperStateAttachment::~LooperStateAttachment() = default;

void LooperStateAttachment::setState (int index)
{
    if (updating || choiceParameter == nullptr)
        return;

    updating = true;
    const int current = choiceParameter->getIndex();
    if (current != index)
    {
        // The index is clamped to the choices, so with five choices index 7 writes 4.
        ownWrite = juce::jlimit (0, choiceParameter->choices.size() - 1, index);
        choiceParameter->beginChangeGesture();
        choiceParameter->setValueNotifyingHost (choiceParameter->convertTo0to1 ((float) ownWrite));
        choiceParameter->endChangeGesture();
    }
    updating = false;
}

int LooperStateAttachment::getIndex() const noexcept
{
    return choiceParameter != nullptr ? choiceParameter->getIndex() : 0;
}

bool LooperStateAttachment::actionForIndex (int index, ActionID& action) noexcept
{
    switch (index)
    {
        case 0: action = ActionID::Clear; return true;
        case 1: action = ActionID::Stop; return true;
        case 2: action = ActionID::Play; return true;
        case 3: action = ActionID::Record; return true;
        case 4: action = ActionID::Overdub; return true;
        default: return false;
    }
}

void LooperStateAttachment::requested (float value)
{
    const int index = (int) value;
    if (updating)
    {
        // The controller's own write, delivered during the write itself.
        if (index == ownWrite)
            ownWrite = -1;
        return;
    }

    if (restoring)
        return;

    // ownWrite is consumed on every delivery, so only the first later delivery can count as the
    // echo.
    const int echo = std::exchange (ownWrite, -1);
    if (index == echo)
        return;

    ActionID action;
    if (controller == nullptr || ! actionForIndex (index, action))
        return;

    // While the action runs, any setState call it makes and any delivery it raises are ignored.
    updating = true;
    controller->performAction (action, ActionSource::ParameterChange);
    updating = false;
}
