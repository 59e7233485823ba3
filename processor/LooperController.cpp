#include "processor/LooperController.h"

#include "engine/FadeManager.h"
#include "engine/LooperProc.h"
#include "pedal/HardwareInput.h"
#include "pedal/HardwareOutput.h"
#include "processor/ActionParameterBindings.h"
#include "processor/Looper.h"
#include "processor/LooperGroupController.h"
#include "processor/LooperNumberController.h"
#include "processor/LooperStateAttachment.h"
#include "engine/SessionModeManager.h"
#include "processor/SoloMuteProcessor.h"

LooperStateTracker::LooperStateTracker (LoopBufferHistory* h, TransportManager* t)
    : history (h), transport (t)
{
    update();
}

void LooperStateTracker::update()
{
    const bool empty = history->isEmpty();
    switch (transport->getState())
    {
        case TransportState::Stopped: state = empty ? LooperState::Cleared : LooperState::Stopped; break;
        case TransportState::Playing: state = LooperState::Playing; break;
        case TransportState::Recording: state = empty ? LooperState::Recording : LooperState::Overdubbing; break;
    }
}

//==============================================================================

LooperController::LooperController (Looper& p) : processor (p)
{
    looperNumber = processor.parameters.getRawParameterValue (LooperNumberController::paramID);
    numberController = std::make_unique<LooperNumberController> (*this, processor.parameters);
    groupController = std::make_unique<LooperGroupController> (*this, processor.parameters);
    numberMirroring = [this] (ActionID id, ActionSource source) { numberController->actionPerformed (id, source); };
    groupRule = [this] (ActionID id, ActionSource source) { groupController->actionPerformed (id, source); };

    lastSource = ActionSource::GUIAction;
    looperProc = &processor.looperProc;
    transport = &looperProc->transportManager;
    broadcasters.add (transport);

    sessionModeManager = std::make_unique<SessionModeManager> (*transport);

    fadeManager = &processor.fadeManager;
    broadcasters.add (fadeManager);
    history = &looperProc->loopBufferHistory;
    undoRedo = &history->undoRedo;
    broadcasters.add (undoRedo);

    stateTracker = std::make_unique<LooperStateTracker> (history, transport);
    stateAttachment = std::make_unique<LooperStateAttachment> (processor.parameters, this);

    buildActionMap();

    parameterBindings = std::make_unique<ActionParameterBindings> (processor.parameters, this);

    for (auto* broadcaster : broadcasters)
    {
        broadcaster->addChangeListener (this);
        changeListenerCallback (broadcaster);
    }

    // From here on the pedal's commands reach this looper and its actions reach the pedal.
    hardwareInput->addLooper (this);
    hardwareOutput->addLooper (this);

    for (int i = 0; i < numActions; ++i)
        if (actions.find ((ActionID) i) == actions.end())
            log ("Action " + juce::String (toString ((ActionID) i)) + "not found in action map!");
}

LooperController::~LooperController()
{
    queuedWorkGuard.invalidate();
    // The fade's functions point into this controller; the fade manager outlives it.
    fadeManager->discardFades();
    for (auto* broadcaster : broadcasters)
        broadcaster->removeChangeListener (this);

    hardwareInput->removeLooper (this);
    hardwareOutput->removeLooper (this);
}

//==============================================================================

bool LooperController::isRecording() const noexcept { return transport->getState() == TransportState::Recording; }
bool LooperController::isEmpty() const noexcept { return history->isEmpty(); }
bool LooperController::isFading() const noexcept { return fadeManager->isFading(); }

LooperState LooperController::getLooperState() const noexcept { return stateTracker->state; }

int LooperController::getLooperNumber() const noexcept { return choiceIndex (looperNumber); }

void LooperController::beginRestore (bool carriesLoop)
{
    parameterBindings->setRestoring (true);
    stateAttachment->setRestoring (true);

    // The loop is about to be replaced: nothing may go on recording or playing into it.
    if (carriesLoop)
    {
        if (isRecording())
            entry (ActionID::Stop).perform();
        else
            transport->stop();
    }
}

void LooperController::endRestore (bool carriesLoop)
{
    parameterBindings->setRestoring (false);
    stateAttachment->setRestoring (false);

    if (carriesLoop && ! isEmpty())
    {
        const auto saved = (LooperState) stateAttachment->getIndex();
        if (saved == LooperState::Playing || saved == LooperState::Overdubbing)
        {
            // From the loop's start (its end, playing backward), at once: a restore waits for
            // no grid point.
            looperProc->playhead = 0;
            transport->startPlaying();
        }
    }

    stateTracker->update();
    stateAttachment->setState ((int) stateTracker->state);
}

void LooperController::cancelArmedStart()
{
    if (transport->getState() != TransportState::Stopped || ! (transport->isRecordArmed() || transport->isPlayArmed()))
        return;

    log ("Armed start called off");
    transport->stop(); // disarms both starts; its change message brings the flags up to date
    for (auto id : { ActionID::Record, ActionID::RecordMaster, ActionID::Play })
        entry (id).waitingForCompletion = false;
    hardwareOutput->sendStartCancelled (*this);
}

void LooperController::setCustomFadeTime (double seconds) { fadeManager->setCustomFadeTime (seconds); }

void LooperController::setParameter (const char* parameterID, float value)
{
    // One complete gesture; nothing when the parameter already has the value.
    parameterBindings->getAttachment (parameterID).setValueAsCompleteGesture (value);
}

bool LooperController::isParameterOn (const char* parameterID) const
{
    const auto* parameter = processor.parameters.getParameter (parameterID);
    return parameter != nullptr && parameter->getValue() >= 1.0f;
}

//==============================================================================

void LooperController::performAction (ActionID id, ActionSource source)
{
    request (id, source, false);
}

void LooperController::performForGroupRule (ActionID id)
{
    const bool firstRecording = id == ActionID::Stop && getLooperState() == LooperState::Recording;
    request (id, ActionSource::LooperGroupAction, firstRecording);
    // Stop is refused while stopped or cleared, where a quantised Play or Record may still wait
    // for its grid point: it would start the other group after all.
    cancelArmedStart();
}

void LooperController::request (ActionID id, ActionSource source, bool evenIfDisabled)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The controller, its listeners and its parameter writes belong to the message thread.
        mainThreadAction->call (queuedWorkGuard.wrap ([this, id, source, evenIfDisabled] { request (id, source, evenIfDisabled); }));
        return;
    }

    auto& action = actions.at (id);
    const juce::String name (toString (id));
    lastSource = source;

    if (! action.enabled && ! evenIfDisabled)
    {
        log ("ActionID " + name + " requested, but is currently disabled!");
        return;
    }

    log ("ActionID " + name + " from source " + toString (source) + " requested...");
    {
        const juce::ScopedValueSetter<int> inPerform (performing, performing + 1);
        action.perform();
    }

    if (numberMirroring)
        numberMirroring (id, source);
    if (groupRule)
        groupRule (id, source);

    if (! action.isComplete)
    {
        log ("ActionID " + name + " has no completion callback!");
        return;
    }

    log ("ActionID " + name + " is waiting for completion callback!");
    action.waitingForCompletion = true;
    const int startedNumber = getLooperNumber();
    action.listeners.call ([id, startedNumber] (Action::Listener& l) { l.actionStarted (id, startedNumber); });

    if (! action.isComplete())
        return;

    log ("ActionID " + name + " has received completion callback!");
    action.waitingForCompletion = false;
    const int completedNumber = getLooperNumber();
    action.listeners.call ([id, completedNumber] (Action::Listener& l) { l.actionCompleted (id, completedNumber); });
}

void LooperController::pressBigButton (ActionID recordAction, ActionSource source)
{
    auto chosen = recordAction;
    switch (getLooperState())
    {
        case LooperState::Cleared: chosen = recordAction; break;
        case LooperState::Stopped: chosen = ActionID::Play; break;
        case LooperState::Playing: chosen = ActionID::Overdub; break;
        case LooperState::Overdubbing: chosen = ActionID::Play; break;
        case LooperState::Recording:
            switch (transport->getAfterRecordingMode())
            {
                case TransportState::Playing: chosen = ActionID::Play; break;
                case TransportState::Stopped: chosen = ActionID::Stop; break;
                case TransportState::Recording: chosen = ActionID::Overdub; break;
            }
            break;
    }
    performAction (chosen, source);
}

void LooperController::addActionListener (ActionID id, Action::Listener* listener)
{
    auto& action = actions[id];
    action.listeners.add (listener); // the list keeps a listener only once
    listener->actionEnabledChanged (id, action.enabled);
}

void LooperController::removeActionListener (ActionID id, Action::Listener* listener)
{
    const auto found = actions.find (id);
    if (found != actions.end())
        found->second.listeners.remove (listener);
}

void LooperController::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    stateTracker->update();
    stateAttachment->setState ((int) stateTracker->state);
    if (source == transport)
        followFirstRecording();

    for (int i = 0; i < numActions; ++i)
    {
        const auto id = (ActionID) i;
        const auto found = actions.find (id);
        if (found == actions.end())
            continue;

        auto& action = found->second;
        const juce::String name (toString (id));

        if (Action::isTrigger (action.enableTriggers, source))
        {
            action.enabled = action.isEnabled();
            log ("Setting ActionID " + name + " to: " + (action.enabled ? "enabled" : "disabled"));
            const bool enabled = action.enabled;
            action.listeners.call ([id, enabled] (Action::Listener& l) { l.actionEnabledChanged (id, enabled); });
        }

        if (action.waitingForCompletion && Action::isTrigger (action.completionTriggers, source)
            && action.isComplete && action.isComplete())
        {
            log ("ActionID " + name + " has received completion callback!");
            action.waitingForCompletion = false;
            const int number = getLooperNumber();
            action.listeners.call ([id, number] (Action::Listener& l) { l.actionCompleted (id, number); });
        }
    }
}

void LooperController::followFirstRecording()
{
    if (! firstRecordingUnderway)
        return;

    const auto state = stateTracker->state;
    // Still recording, or waiting for its grid point to begin.
    if (state == LooperState::Recording || (state == LooperState::Cleared && transport->isRecordArmed()))
        return;
    // The audio thread commits the loop just before the transport takes its next state; a
    // change message handled in between sees an overdub that is not one.
    if (state == LooperState::Overdubbing && transport->getAfterRecordingMode() != TransportState::Recording)
        return;
    firstRecordingUnderway = false;

    // What followed the recording is what "action_after_recording" said when it ended, which
    // may not be what it said when Record was pressed: a mark Record left for Play is dropped
    // when the loop did not go on playing. A recording ended by a request (a press of Play,
    // Stop or Overdub, the group rule's Stop) is announced by that request. One that ended by
    // itself (a fixed length, a grid point) is announced here as the action that followed it,
    // so that the pedal shows what the looper does now.
    const auto followed = state == LooperState::Playing ? ActionID::Play
                        : state == LooperState::Stopped ? ActionID::Stop
                        : ActionID::Overdub;
    if (state != LooperState::Playing)
        entry (ActionID::Play).waitingForCompletion = false;
    if (state != LooperState::Cleared && performing == 0)
        entry (followed).waitingForCompletion = true;
}

//==============================================================================

void LooperController::clearLoop()
{
    if (isRecording())
        transport->stopRecording (true, true);

    {
        const juce::ScopedLock lock (processor.getCallbackLock());
        looperProc->clear(); // the history's clear, then the transport's stop
    }

    resetAfterClear();
}

void LooperController::resetAfterClear()
{
    // Called directly: no enabled test, no log line, no listener call.
    entry (ActionID::ReverseOff).perform();
    entry (ActionID::MuteOff).perform();
    entry (ActionID::Unsolo).perform();

    // Every pedal that shows them is told this looper's mute, then its solo slot state.
    hardwareOutput->sendMuteState (*this, -1);
    hardwareOutput->sendSoloState (*this, -1);
}

void LooperController::undoOrRedo (bool undo)
{
    // The history refuses a step beyond either end, so requests that arrive before the new
    // counts (and enabled flags) are delivered cannot move the index out of range. The step
    // marks the whole layer dirty and updates the counts, whose change message follows.
    // Undo while overdubbing ends the overdub first (kept as the step that Redo brings back),
    // so that it never writes into the layer Undo goes back to; the history refuses a step
    // while an overdub still records, which is what Redo meets then.
    if (undo && isRecording() && ! isEmpty())
        transport->togglePlay (true);
    if (undo)
        history->undo();
    else
        history->redo();
}

void LooperController::buildActionMap()
{
    auto* t = transport;
    juce::ChangeBroadcaster* transportTrigger = transport;
    juce::ChangeBroadcaster* fadeTrigger = fadeManager;
    juce::ChangeBroadcaster* undoTrigger = undoRedo;

    auto add = [this] (ActionID id, std::function<void()> perform, juce::Array<juce::ChangeBroadcaster*> enableTriggers,
                       std::function<bool()> isEnabled, juce::Array<juce::ChangeBroadcaster*> completionTriggers = {},
                       std::function<bool()> isComplete = {}) {
        auto& action = actions[id];
        action.perform = std::move (perform);
        action.enableTriggers = std::move (enableTriggers);
        action.isEnabled = std::move (isEnabled);
        action.completionTriggers = std::move (completionTriggers);
        action.isComplete = std::move (isComplete);
    };

    auto state = [this] { return stateTracker->state; };
    auto always = [] { return true; };
    auto loopIsEditable = [this] { return ! isRecording() && ! isEmpty(); };
    auto recordingStarted = [t] { return t->getState() == TransportState::Recording; };
    auto stopped = [t] { return t->getState() == TransportState::Stopped; };

    add (ActionID::Record,
         [this, t] {
             firstRecordingUnderway = true;
             t->armRecording (false);
             if (t->getAfterRecordingMode() == TransportState::Playing)
                 entry (ActionID::Play).waitingForCompletion = true;
         },
         { transportTrigger }, [state] { return state() == LooperState::Cleared; }, { transportTrigger }, recordingStarted);

    add (ActionID::RecordMaster,
         [this, t] {
             firstRecordingUnderway = true;
             t->armRecording (true);
         },
         { transportTrigger }, [state] { return state() == LooperState::Cleared; }, { transportTrigger }, recordingStarted);

    add (ActionID::Play, [t, state] { t->togglePlay (state() == LooperState::Overdubbing); },
         { transportTrigger },
         [state, t] {
             const auto s = state();
             return s == LooperState::Stopped || s == LooperState::Overdubbing
                    || (s == LooperState::Recording && t->getAfterRecordingMode() == TransportState::Playing);
         },
         { transportTrigger }, [t] { return t->getState() == TransportState::Playing; });

    add (ActionID::Overdub,
         [t] {
             switch (t->getState())
             {
                 case TransportState::Recording: t->stopRecording (false, false); break;
                 case TransportState::Stopped: break;
                 case TransportState::Playing: t->armRecording (true); break;
             }
         },
         { transportTrigger },
         [state, t] {
             const auto s = state();
             return s == LooperState::Playing || (s == LooperState::Recording && t->getAfterRecordingMode() == TransportState::Recording);
         },
         { transportTrigger },
         [this, state] {
             // The return to playing at the end of the overdub is announced as a completed Play.
             if (state() != LooperState::Overdubbing)
                 return false;
             entry (ActionID::Play).waitingForCompletion = true;
             return true;
         });

    add (ActionID::Stop,
         [t] {
             if (t->getState() == TransportState::Recording)
                 t->stopRecording (true, true);
             t->stop();
         },
         { transportTrigger },
         [state, t] {
             const auto s = state();
             return s == LooperState::Playing || s == LooperState::Overdubbing
                    || (s == LooperState::Recording && t->getAfterRecordingMode() == TransportState::Stopped);
         },
         { transportTrigger }, stopped);

    // A fade's end stops the transport on the audio thread; the change message that the queue
    // may have dropped is sent again from the follow-up, so that the controller never misses it.
    add (ActionID::FadeToStop,
         [this, t] {
             fadeManager->startFade (
                 [this, t] {
                     t->stop();
                     if (t->getState() == TransportState::Stopped)
                         looperProc->playhead = 0;
                 },
                 FadeManager::stopFade, [t] { t->sendChangeMessage(); });
         },
         { fadeTrigger, transportTrigger },
         [this, t] { return t->getState() == TransportState::Playing && ! t->isRecordArmed() && ! isFading(); },
         { transportTrigger }, stopped);

    add (ActionID::Clear, [this] { clearLoop(); },
         { transportTrigger }, [this] { return ! isEmpty() || isRecording(); }, {}, always);

    // A fade's end empties the loop and stops the transport on the audio thread, swapping in an
    // empty recording buffer made here, ahead of it. The parameter resets and the pedal follow
    // on the message thread. Without a buffer made ahead the whole clear runs there, late.
    add (ActionID::FadeToClear,
         [this] {
             history->prepareEmptyLayer();
             fadeManager->startFade ([this] { clearedByFade = looperProc->clearOnAudioThread(); },
                                     FadeManager::clearFade,
                                     [this] {
                                         if (clearedByFade.exchange (false))
                                             resetAfterClear();
                                         else
                                             clearLoop();
                                         undoRedo->announce();
                                         transport->sendChangeMessage();
                                     });
         },
         { transportTrigger, fadeTrigger },
         [this, state] { return ! isEmpty() && ! isFading() && state() != LooperState::Stopped; },
         { transportTrigger }, [this] { return isEmpty(); });

    add (ActionID::Undo, [this] { undoOrRedo (true); }, { undoTrigger }, [this] { return undoRedo->getUndoCount() > 0; });
    add (ActionID::Redo, [this] { undoOrRedo (false); }, { undoTrigger }, [this] { return undoRedo->getRedoCount() > 0; });

    add (ActionID::DoubleLoop, [this] { history->doubleOrHalve (isRecording(), false); }, { transportTrigger }, loopIsEditable);
    add (ActionID::HalfLoop, [this] { history->doubleOrHalve (isRecording(), true); }, { transportTrigger }, loopIsEditable);
    add (ActionID::ScrambleLoop,
         [this, t] { history->scramble (isRecording(), t->grid.getPublishedSubdivisionSamples (processor.getSampleRate())); },
         { transportTrigger }, loopIsEditable);

    add (ActionID::ReverseOn, [this] { setParameter (TransportManager::reverseParamID, 1.0f); },
         { transportTrigger }, loopIsEditable, { transportTrigger },
         [t] { return t->getReverseState() != ReverseState::BackwardPending; });
    add (ActionID::ReverseOff, [this] { setParameter (TransportManager::reverseParamID, 0.0f); },
         { transportTrigger }, loopIsEditable, { transportTrigger },
         [t] { return t->getReverseState() != ReverseState::ForwardPending; });

    add (ActionID::MuteOn, [this] { setParameter (SoloMuteProcessor::muteParamID, 1.0f); }, { transportTrigger }, loopIsEditable, {}, always);
    add (ActionID::MuteOff, [this] { setParameter (SoloMuteProcessor::muteParamID, 0.0f); }, { transportTrigger }, loopIsEditable, {}, always);
    add (ActionID::ToggleMute,
         [this] { performAction (isParameterOn (SoloMuteProcessor::muteParamID) ? ActionID::MuteOff : ActionID::MuteOn, lastSource); },
         { transportTrigger }, loopIsEditable);

    add (ActionID::Solo, [this] { setParameter (SoloMuteProcessor::soloParamID, 1.0f); }, { transportTrigger }, loopIsEditable, {}, always);
    add (ActionID::Unsolo, [this] { setParameter (SoloMuteProcessor::soloParamID, 0.0f); }, { transportTrigger }, loopIsEditable, {}, always);
    // A non-exclusive request that changes nothing never reaches the spreading, which would
    // have cleared the flag: it is dropped here, so the next exclusive change stays exclusive.
    auto nonExclusively = [this] (ActionID soloAction) {
        auto& solo = numberController->getSoloController();
        solo.setNonExclusive();
        entry (soloAction).perform();
        solo.clearNonExclusive();
    };
    add (ActionID::NonExclusiveSolo, [nonExclusively] { nonExclusively (ActionID::Solo); }, { transportTrigger }, loopIsEditable, {}, always);
    add (ActionID::NonExclusiveUnsolo, [nonExclusively] { nonExclusively (ActionID::Unsolo); }, { transportTrigger }, loopIsEditable, {}, always);
    add (ActionID::ToggleSolo,
         [this] { performAction (isParameterOn (SoloMuteProcessor::soloParamID) ? ActionID::Unsolo : ActionID::Solo, lastSource); },
         { transportTrigger }, loopIsEditable);
    add (ActionID::NonExclusiveToggleSolo,
         [this] {
             performAction (isParameterOn (SoloMuteProcessor::soloParamID) ? ActionID::NonExclusiveUnsolo : ActionID::NonExclusiveSolo,
                            lastSource);
         },
         { transportTrigger }, loopIsEditable);
}
