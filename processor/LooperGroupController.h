#pragma once

#include "engine/ParameterHelpers.h"
#include "processor/LooperGroupManager.h"

#include <array>

class LooperController;

/**
    Starting a looper of one group stops the loopers of the other groups. The group is read
    afresh at every action, so a change of "looper_group" needs no callback. Message thread.
*/
class LooperGroupController : private LooperGroupManager::Listener
{
public:
    static constexpr const char* paramID = "looper_group";

    /** The actions that stop the other groups. */
    static constexpr std::array<ActionID, 4> groupStartActions { ActionID::Record, ActionID::RecordMaster, ActionID::Play, ActionID::Overdub };

    static void addParameters (ParameterList& params);

    LooperGroupController (LooperController& controller, juce::AudioProcessorValueTreeState& parameters);
    ~LooperGroupController() override;

    /** The group rule, after an enabled action was performed. */
    void actionPerformed (ActionID action, ActionSource source);

    /** 0 for "None", 1 to 3. */
    int getGroup() const noexcept { return choiceIndex (groupValue); }

private:
    void groupAction (ActionID action, int group) override;

    LooperController& controller;
    std::atomic<float>* groupValue = nullptr;
    juce::SharedResourcePointer<LooperGroupManager> registry;

    JUCE_DECLARE_NON_COPYABLE (LooperGroupController)
};
