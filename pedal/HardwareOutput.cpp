/*
 * Looper activity is mirrored onto the pedal displays. Action start and completion callbacks, slot
 * requests and refresh calls all end in per-pedal sends. A call made off the message thread is
 * queued through carriedToMessageThread and runs the same method again on that thread, behind a
 * guard. The connector's per-pedal slot maps decide which pedal hears about which (looper number,
 * kind), and handleRequestState fills those maps. masterLooperNumber is set by a completed
 * RecordMaster and cleared by that looper's next Play, Overdub or Stop completion. Clearing it
 * sends masterLoopDone and may schedule the delayed Link restore.
 */
#include "pedal/HardwareOutput.h"

#include "processor/Looper.h"
#include "processor/LooperController.h"
#include "processor/SoloMuteProcessor.h"

namespace
{
bool parameterIsOn (LooperController& looper, const char* parameterID)
{
    const auto* parameter = looper.getProcessor().parameters.getParameter (parameterID);
    // The parameter counts as on only if it exists and its value is exactly 1.0; a missing
    // parameter or any other value reads as off.
    return parameter != nullptr && parameter->getValue() == 1.0f;
}
} // namespace

HardwareOutput::HardwareOutput()
{
    linkRestoreTimer.onTimeout = [this] { restoreLinkSwitch(); };
    connector->addListener (this);
}

HardwareOutput::~HardwareOutput()
{
    // Invalidating first means queued lambdas that capture this are skipped from here on, before
    // the timer and listeners go.
    queuedWorkGuard.invalidate();
    linkRestoreTimer.cancel();
    connector->removeListener (this);
    loopers.clear();
}

template <typename Fn>
bool HardwareOutput::carriedToMessageThread (Fn&& fn)
{
    // On the message thread the caller runs the work inline. Anywhere else the work is queued,
    // wrapped by the guard, and the caller must return.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return false;
    mainThreadAction->call (queuedWorkGuard.wrap (std::forward<Fn> (fn)));
    return true;
}

//==============================================================================

void HardwareOutput::addLooper (LooperController* looper)
{
    loopers.addIfNotAlreadyThere (looper);
    // One registration for each of the 14 pedalActionIDs.
    for (auto id : pedalActionIDs)
        looper->addActionListener (id, this); // its immediate enabled call is ignored

    // Only the first looper registered drives the blink; later loopers leave it as it is.
    if (tempoBlink.getBeatTrigger() == nullptr)
        tempoBlink.setBeatTrigger (&looper->getProcessor().beatNotifier);
}

void HardwareOutput::removeLooper (LooperController* looper)
{
    loopers.removeAllInstancesOf (looper);
    for (auto id : pedalActionIDs)
        looper->removeActionListener (id, this);

    // If the followed notifier was the removed looper's, the blink moves to the first remaining
    // looper, or to none.
    if (tempoBlink.getBeatTrigger() == &looper->getProcessor().beatNotifier)
        tempoBlink.setBeatTrigger (loopers.isEmpty() ? nullptr : &loopers.getFirst()->getProcessor().beatNotifier);
}

//==============================================================================

bool HardwareOutput::shows (int pedal, int n, SlotKind kind)
{
    // With no map, both shows and isSkipped are false. For example, with the map {(2, Mute)},
    // shows(2, Mute) is true and isSkipped(2, Solo) is true.
    const auto* map = connector->getSlotMap (pedal);
    return map != nullptr && map->count ({ n, kind }) > 0;
}

bool HardwareOutput::isSkipped (int pedal, int n, SlotKind kind)
{
    const auto* map = connector->getSlotMap (pedal);
    return map != nullptr && map->count ({ n, kind }) == 0;
}

void HardwareOutput::sendSlotState (int pedal, SlotValue value, int n, SlotKind kind)
{
    const auto* map = connector->getSlotMap (pedal);
    // A pedal index past pedalOutputs sends nothing, and so does a key the map lacks.
    if (map == nullptr || pedal >= numPedals())
        return;
    const auto slot = map->find ({ n, kind });
    if (slot != map->end())
        connector->pedalOutputs[(size_t) pedal]->sendMessageNow (PedalMessage::slotState (slot->second, value));
}

void HardwareOutput::sendActionStatus (int pedal, ActionStatus status, int n)
{
    const auto* map = connector->getSlotMap (pedal);
    if (map == nullptr || pedal >= numPedals())
        return;
    // Action status always uses the looper's LoopState slot.
    const auto slot = map->find ({ n, SlotKind::LoopState });
    if (slot != map->end())
        connector->pedalOutputs[(size_t) pedal]->sendMessageNow (PedalMessage::actionStatus (slot->second, status));
}

//==============================================================================

void HardwareOutput::actionStarted (ActionID id, int n)
{
    // Each callback's work is queued off the message thread and run inline on it.
    if (! carriedToMessageThread ([this, id, n] { announceStart (id, n); }))
        announceStart (id, n);
}

void HardwareOutput::actionCompleted (ActionID id, int n)
{
    if (! carriedToMessageThread ([this, id, n] { announceCompletion (id, n); }))
        announceCompletion (id, n);
}

void HardwareOutput::announceStart (ActionID id, int n)
{
    juce::Logger::writeToLog (juce::String ("Sending hardware action start message for ActionID ") + toString (id)
                              + " for looper number " + juce::String (n));

    // Mute and solo actions are filtered by their own slot kind, so a pedal that shows only the
    // loop slot is skipped for them.
    const auto kind = slotKindForAction (id);
    for (int pedal = 0; pedal < numPedals(); ++pedal)
    {
        if (isSkipped (pedal, n, kind))
            continue;

        switch (id)
        {
            case ActionID::Record:
            case ActionID::RecordMaster:
            case ActionID::Play:
            case ActionID::Overdub:
            case ActionID::Stop:
            case ActionID::FadeToStop:
            case ActionID::FadeToClear:
                // These actions report Pending at their start. Clear is reported Done and Off at
                // once instead.
                sendActionStatus (pedal, ActionStatus::Pending, n);
                break;
            case ActionID::Clear:
                sendActionStatus (pedal, ActionStatus::Done, n);
                sendSlotState (pedal, SlotValue::Off, n, SlotKind::LoopState);
                break;
            case ActionID::MuteOn: sendSlotState (pedal, SlotValue::Muted, n, SlotKind::Mute); break;
            case ActionID::MuteOff: sendSlotState (pedal, SlotValue::Off, n, SlotKind::Mute); break;
            case ActionID::Solo:
            case ActionID::NonExclusiveSolo:
                sendSlotState (pedal, SlotValue::Soloed, n, SlotKind::Solo);
                break;
            case ActionID::Unsolo:
            case ActionID::NonExclusiveUnsolo:
                sendSlotState (pedal, SlotValue::Off, n, SlotKind::Solo);
                break;
            default:
                break;
        }
    }
}

void HardwareOutput::announceCompletion (ActionID id, int n)
{
    juce::Logger::writeToLog (juce::String ("Sending hardware action complete message for ActionID ") + toString (id)
                              + " for looper number " + juce::String (n));

    const auto kind = slotKindForAction (id);
    for (int pedal = 0; pedal < numPedals(); ++pedal)
    {
        if (isSkipped (pedal, n, kind))
            continue;

        // The lambda captures pedal by reference, so it sends to the pedal of the current
        // iteration.
        auto done = [&] (SlotValue value) {
            sendActionStatus (pedal, ActionStatus::Done, n);
            sendSlotState (pedal, value, n, SlotKind::LoopState);
        };

        switch (id)
        {
            case ActionID::Record:
            case ActionID::RecordMaster: done (SlotValue::Recording); break;
            case ActionID::Play: done (SlotValue::Playing); break;
            case ActionID::Overdub: done (SlotValue::Overdubbing); break;
            case ActionID::Stop:
            case ActionID::FadeToStop: done (SlotValue::Stopped); break;
            case ActionID::FadeToClear: done (SlotValue::Off); break;
            default: break;
        }

        if (id == ActionID::RecordMaster)
        {
            // This runs inside the pedal loop, so the number is recorded only when at least one
            // pedal is not skipped for this kind.
            masterLooperNumber = n;
        }
        else if (n == masterLooperNumber && (id == ActionID::Play || id == ActionID::Overdub || id == ActionID::Stop))
        {
            // The master number is cleared at the first pedal not skipped: only that pedal
            // hears of it, and the Link switch is restored once.
            masterLooperNumber = -1;
            connector->pedalOutputs[(size_t) pedal]->sendMessageNow (PedalMessage::masterLoopDone());
            // The restore is scheduled only when Link differs from the remembered value, and it
            // runs 1500 ms later.
            if (link->isLinkEnabled() != link->linkEnabledToRestore.load())
                linkRestoreTimer.startOnce (linkRestoreDelayMs);
        }
    }
}

void HardwareOutput::restoreLinkSwitch()
{
    link->setLinkEnabled (link->linkEnabledToRestore.load());
}

void HardwareOutput::clearMasterLooper()
{
    masterLooperNumber = -1;
}

//==============================================================================

void HardwareOutput::pedalOutputChanged (MidiDeviceAccess::Output* output)
{
    // The second greeting, right after the connector's own.
    if (output != nullptr)
        output->sendMessageNow (PedalMessage::hostHello());
}

void HardwareOutput::handleRequestState (int pedalIndex, int looperNumber, int slot, SlotKind kind)
{
    // Off the message thread, the same request is queued and handled again there.
    if (carriedToMessageThread ([this, pedalIndex, looperNumber, slot, kind] { handleRequestState (pedalIndex, looperNumber, slot, kind); }))
        return;

    // A pedal with an input but no output yet has to ask again.
    if (pedalIndex < 0 || pedalIndex >= numPedals())
        return;

    // A later request for the same key overwrites the earlier slot number.
    if (auto* map = connector->getSlotMap (pedalIndex))
        (*map)[{ looperNumber, kind }] = slot;

    for (auto* looper : loopers)
    {
        if (looper->getLooperNumber() != looperNumber)
            continue;
        switch (kind)
        {
            case SlotKind::LoopState: sendLoopState (*looper, pedalIndex); break;
            case SlotKind::Mute: sendMuteState (*looper, pedalIndex); break;
            case SlotKind::Solo: sendSoloState (*looper, pedalIndex); break;
        }
        // The first registered looper with that number answers.
        return; // the first registered looper with that number answers
    }
}

void HardwareOutput::sendLoopState (LooperController& looper, int pedalIndex)
{
    sendSwitchState (looper, pedalIndex, SlotKind::LoopState);
}

void HardwareOutput::sendMuteState (LooperController& looper, int pedalIndex)
{
    sendSwitchState (looper, pedalIndex, SlotKind::Mute);
}

void HardwareOutput::sendSoloState (LooperController& looper, int pedalIndex)
{
    sendSwitchState (looper, pedalIndex, SlotKind::Solo);
}

void HardwareOutput::sendSwitchState (LooperController& looper, int pedalIndex, SlotKind kind)
{
    // Queued for the message thread, the looper is looked at only if it is still registered.
    if (carriedToMessageThread ([this, l = &looper, pedalIndex, kind] {
            if (loopers.contains (l))
                sendSwitchState (*l, pedalIndex, kind);
        }))
        return;

    // A negative index fans out into one call for each pedal, each with a real index.
    if (pedalIndex < 0)
    {
        for (int pedal = 0; pedal < numPedals(); ++pedal)
            sendSwitchState (looper, pedal, kind);
        return;
    }

    const int n = looper.getLooperNumber();
    // Only a pedal whose map holds (n, kind) gets the state.
    if (! shows (pedalIndex, n, kind))
        return;

    SlotValue value = SlotValue::Off;
    switch (kind)
    {
        // The loop slot's value comes from PedalMessage::slotValueFor on the looper's state read
        // now.
        case SlotKind::LoopState: value = PedalMessage::slotValueFor (looper.getLooperState()); break;
        case SlotKind::Mute: value = parameterIsOn (looper, SoloMuteProcessor::muteParamID) ? SlotValue::Muted : SlotValue::Off; break;
        case SlotKind::Solo: value = parameterIsOn (looper, SoloMuteProcessor::soloParamID) ? SlotValue::Soloed : SlotValue::Off; break;
    }
    sendSlotState (pedalIndex, value, n, kind);
}

void HardwareOutput::sendStartCancelled (LooperController& looper)
{
    if (carriedToMessageThread ([this, l = &looper] {
            if (loopers.contains (l))
                sendStartCancelled (*l);
        }))
        return;

    const int n = looper.getLooperNumber();
    for (int pedal = 0; pedal < numPedals(); ++pedal)
    {
        // Only pedals showing the loop slot get Done, then the current loop state.
        if (! shows (pedal, n, SlotKind::LoopState))
            continue;
        sendActionStatus (pedal, ActionStatus::Done, n);
        sendLoopState (looper, pedal);
    }
}

void HardwareOutput::refreshSlotsForLooperNumber (LooperController& looper, int looperNumber, bool released)
{
    if (carriedToMessageThread ([this, l = &looper, looperNumber, released] {
            if (loopers.contains (l))
                refreshSlotsForLooperNumber (*l, looperNumber, released);
        }))
        return;

    for (int pedal = 0; pedal < numPedals(); ++pedal)
    {
        const auto* map = connector->getSlotMap (pedal);
        if (map == nullptr)
            continue;

        // Each mapped key with this looper number gets Muted when released; otherwise it gets the
        // looper's current state for that kind.
        for (const auto& [key, slot] : *map)
        {
            if (key.looperNumber != looperNumber)
                continue;
            if (released)
                connector->pedalOutputs[(size_t) pedal]->sendMessageNow (PedalMessage::slotState (slot, SlotValue::Muted));
            else
                sendSwitchState (looper, pedal, key.kind);
        }
    }
}
