#include "processor/ActionParameterBindings.h"

#include "engine/TransportManager.h"
#include "processor/LooperController.h"
#include "processor/SoloMuteProcessor.h"

void ActionParameterBindings::addParameters (ParameterList& params)
{
    for (const auto& trigger : triggerParameterActions)
        createBoolParameter (params, trigger.id, juce::String (trigger.id).replace ("_", " "), false);
    createBoolParameter (params, bigButtonParamID, "Big Button", false);
}

ActionParameterBindings::ActionParameterBindings (juce::AudioProcessorValueTreeState& params, LooperController* c)
    : parameters (params), controller (c)
{
    auto attach = [this] (const juce::String& id, std::function<void (float)> callback) {
        auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);
        auto attachment = std::make_unique<juce::ParameterAttachment> (*parameter, std::move (callback));
        attachment->sendInitialUpdate();
        attachments[id] = std::move (attachment);
    };

    for (const auto* id : { TransportManager::reverseParamID, SoloMuteProcessor::muteParamID, SoloMuteProcessor::soloParamID })
        attach (id, [] (float) {});

    for (const auto& trigger : triggerParameterActions)
        attach (trigger.id, [this, action = trigger.action] (float value) { triggerChanged (action, value); });

    attach (bigButtonParamID, [this] (float value) { bigButtonChanged (value); });
}

ActionParameterBindings::~ActionParameterBindings() = default;

juce::ParameterAttachment& ActionParameterBindings::getAttachment (const juce::String& parameterID)
{
    return *attachments.at (parameterID);
}

void ActionParameterBindings::triggerChanged (ActionID action, float value)
{
    // Either direction fires the action once: a trigger is a momentary press, whichever
    // value the host leaves it at.
    auto& last = lastTriggerValues[(size_t) action];
    const bool changed = value != last;
    last = value;
    if (changed && controller != nullptr)
        controller->performAction (action, ActionSource::ParameterChange);
}

void ActionParameterBindings::bigButtonChanged (float value)
{
    const bool changed = value != lastBigButtonValue;
    lastBigButtonValue = value;
    if (changed && controller != nullptr)
        controller->pressBigButton (ActionID::Record, ActionSource::ParameterChange);
}
