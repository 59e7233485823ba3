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

/**
    One trigger parameter (or the big button) and the action it fires.

    The parameter's listener runs on whichever thread changed the value: it keeps the latest
    value and counts rising edges, and hands one delivery to the message thread (at once when
    it is the message thread). The delivery fires once when the value differs from the last
    delivered one, or when the value rose since then, even if it has fallen again.
*/
class ActionParameterBindings::TriggerInput final : private juce::AudioProcessorParameter::Listener
{
public:
    TriggerInput (juce::AudioProcessorParameter& p, const bool& isRestoring, KW7MainThreadAction& q, std::function<void()> f)
        : parameter (p), restoring (isRestoring), queue (q), fire (std::move (f))
    {
        last = parameter.getValue();
        latest = last;
        seenOn = isOn (last);
        parameter.addListener (this);
    }

    ~TriggerInput() override
    {
        parameter.removeListener (this);
        queuedWorkGuard.invalidate();
    }

private:
    static bool isOn (float value) noexcept { return value >= 0.5f; }

    // Any thread: no lock, no allocation.
    void parameterValueChanged (int, float value) override
    {
        latest = value;
        const bool on = isOn (value);
        if (on && ! seenOn.exchange (on))
            risingEdges.fetch_add (1);
        seenOn = on;

        // When the queue is full (it logs that) the delivery is not posted: the next change
        // posts one, which delivers what this one lost.
        if (! deliveryPosted.exchange (true))
            if (! queue.call (queuedWorkGuard.wrap ([this] { deliver(); })))
                deliveryPosted = false;
    }

    void parameterGestureChanged (int, bool) override {}

    // Message thread.
    void deliver()
    {
        // Cleared first: a change from now on posts a delivery of its own.
        deliveryPosted = false;
        const float value = latest;
        const bool rose = risingEdges.exchange (0) > 0;
        const bool changed = value != last;
        last = value;

        if ((changed || rose) && ! restoring)
            fire();
    }

    juce::AudioProcessorParameter& parameter;
    const bool& restoring;
    KW7MainThreadAction& queue;
    std::function<void()> fire;

    std::atomic<float> latest { 0.0f };
    std::atomic<bool> seenOn { false };
    std::atomic<int> risingEdges { 0 };
    std::atomic<bool> deliveryPosted { false };
    float last = 0.0f; // the value of the last delivery; message thread

    // Last: a delivery still queued when this goes is skipped.
    KW7MainThreadAction::Guard queuedWorkGuard;
};

ActionParameterBindings::ActionParameterBindings (juce::AudioProcessorValueTreeState& params, LooperController* c)
    : parameters (params), controller (c)
{
    for (const auto* id : { TransportManager::reverseParamID, SoloMuteProcessor::muteParamID, SoloMuteProcessor::soloParamID })
    {
        auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);
        auto attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [] (float) {});
        attachment->sendInitialUpdate();
        attachments[id] = std::move (attachment);
    }

    auto bind = [this] (const char* id, std::function<void()> fire) {
        auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);
        triggers.push_back (std::make_unique<TriggerInput> (*parameter, restoring, *mainThreadAction, std::move (fire)));
    };

    for (const auto& trigger : triggerParameterActions)
        bind (trigger.id, [this, action = trigger.action] {
            if (controller != nullptr)
                controller->performAction (action, ActionSource::ParameterChange);
        });

    bind (bigButtonParamID, [this] {
        if (controller != nullptr)
            controller->pressBigButton (ActionID::Record, ActionSource::ParameterChange);
    });
}

ActionParameterBindings::~ActionParameterBindings() = default;

juce::ParameterAttachment& ActionParameterBindings::getAttachment (const juce::String& parameterID)
{
    return *attachments.at (parameterID);
}
