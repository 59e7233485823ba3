/*
 * Applies the looper-group rule: after this looper performs Record, RecordMaster, Play or Overdub
 * while in a group, the shared registry sends Stop to groups 1 to 3 except its own, and every
 * registered controller hears each call but passes it to its looper through performForGroupRule
 * only when the group matches.
 */
#include "processor/LooperGroupController.h"

#include "processor/LooperController.h"

#include <algorithm>

void LooperGroupController::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Looper Group", { "None", "1", "2", "3" }, 0);
}

LooperGroupController::LooperGroupController (LooperController& c, juce::AudioProcessorValueTreeState& parameters)
    : controller (c)
{
    registry->addListener (this);
    groupValue = parameters.getRawParameterValue (paramID);
}

LooperGroupController::~LooperGroupController()
{
    registry->removeListener (this);
}

void LooperGroupController::actionPerformed (ActionID action, ActionSource source)
{
    // A stop caused by the rule never starts the rule again.
    const int group = getGroup();
    // Group 0 ("None") never stops others.
    if (group == 0 || source == ActionSource::LooperGroupAction)
        return;
    if (std::find (groupStartActions.begin(), groupStartActions.end(), action) == groupStartActions.end())
        return;
    registry->stopOtherGroups (ActionID::Stop, group);
}

void LooperGroupController::groupAction (ActionID action, int group)
{
    // Calls only name groups 1 to 3, so a looper in group 0 is never stopped.
    if (group != getGroup())
        return;
    controller.performForGroupRule (action);
}
