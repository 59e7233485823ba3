#include "engine/TransportManager.h"

TransportManager::TransportManager (juce::AudioProcessorValueTreeState& params)
    : parameters (params)
{
    parameters.addParameterListener (actionAfterRecordingParamID, this);
    parameters.addParameterListener (reverseParamID, this);
    grid.attach (parameters);

    TransportState mode = TransportState::Playing;
    if (afterRecordingModeFor (choiceIndex (parameters.getRawParameterValue (actionAfterRecordingParamID)), mode))
        afterRecordingMode = mode;

    const bool reversed = choiceIndex (parameters.getRawParameterValue (reverseParamID)) != 0;
    reverseState = reversed ? ReverseState::Backward : ReverseState::Forward;
}

TransportManager::~TransportManager()
{
    queuedWorkGuard.invalidate();
    parameters.removeParameterListener (actionAfterRecordingParamID, this);
    parameters.removeParameterListener (reverseParamID, this);
}

void TransportManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, actionAfterRecordingParamID, "After Recording", { "PLAY", "OVERDUB", "STOP" }, PLAY);
    createBoolParameter (params, reverseParamID, "Reverse", false);
    QuantizeGrid::addParameters (params);
}

void TransportManager::addListener (Listener* listener)
{
    if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void TransportManager::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

bool TransportManager::isPlayingBackward() const noexcept
{
    const auto r = getReverseState();
    return r == ReverseState::Backward || r == ReverseState::ForwardPending;
}

void TransportManager::announceChange()
{
    // At once on the message thread; from any other thread at the queue's next drain.
    queue->call (queuedWorkGuard.wrap ([this] { sendSynchronousChangeMessage(); }));
}

void TransportManager::armRecording (bool isMaster)
{
    master = isMaster;
    recordArmed = true;
    announceChange();
}

void TransportManager::togglePlay (bool immediate)
{
    switch (getState())
    {
        case TransportState::Playing: state = TransportState::Stopped; break;
        case TransportState::Stopped: playArmed = true; break;
        case TransportState::Recording: stopRecording (immediate, false); break;
    }
    // Announced through the queue rather than on the calling thread: the tempo worker calls
    // this off the message thread, and change listeners must only run there.
    announceChange();
}

void TransportManager::stop()
{
    if (getState() == TransportState::Recording)
    {
        stopRecording (false, false);
        playArmed = false;
        return;
    }

    // A start armed before the stop must not fire later on its own: Stop and Clear disarm.
    if (recordArmed.exchange (false))
        master = false;
    playArmed = false;

    state = TransportState::Stopped;
    // The framework's change message posts to the message thread, which locks and allocates:
    // from the audio thread (a fade's end) the stop is announced through the queue instead.
    if (juce::MessageManager::existsAndIsCurrentThread())
        sendChangeMessage();
    else
        announceChange();
    resolvePendingReverse();
}

void TransportManager::stopForClear() noexcept
{
    // The loop a recording or an armed start belonged to is gone: nothing is ended or committed.
    recordArmed = false;
    playArmed = false;
    master = false;
    state = TransportState::Stopped;
    announceChange();
    resolvePendingReverse();
}

bool TransportManager::stopRecording (bool immediate, bool thenStop)
{
    if (recordArmed.exchange (false))
    {
        announceChange();
        return false;
    }

    bool wasEmpty = false;
    callListeners ([&wasEmpty] (Listener& l) { l.isEmpty (wasEmpty); });

    const bool wasMaster = isMaster();
    const bool final = immediate || wasMaster || (wasEmpty && grid.isFree());
    bool claimed = true;
    callListeners ([final, &claimed] (Listener& l) { l.claimRecordingEnd (final, claimed); });
    if (! claimed)
        return false;

    if (! final)
    {
        callListeners ([] (Listener& l) { l.recordingStopped (false, false); });
        return false;
    }

    callListeners ([wasMaster] (Listener& l) { l.recordingStopped (true, wasMaster); });
    if (thenStop)
    {
        state = TransportState::Stopped;
        announceChange();
        master = false;
    }
    else
    {
        endRecording (wasEmpty);
    }
    return true;
}

bool TransportManager::stopRecordingAtLoopEnd (bool firstLoop)
{
    return getState() == TransportState::Recording && firstLoop && stopRecording (true, false);
}

void TransportManager::startRecording()
{
    callListeners ([] (Listener& l) { l.recordingStarted(); });
    state = TransportState::Recording;
    announceChange();
    recordArmed = false;
    // A recording starts the loop running: a start of playback armed with it has happened. Left
    // armed, it would fire in the next block and end the recording as Playing with nothing
    // committed (an overdub that never ends).
    playArmed = false;
}

void TransportManager::startPlaying()
{
    state = TransportState::Playing;
    announceChange();
    playArmed = false;
}

void TransportManager::endRecording (bool wasFirstLoop)
{
    const auto next = wasFirstLoop ? getAfterRecordingMode() : TransportState::Playing;

    // A first loop followed straight by an overdub starts that overdub like any other, so that
    // it works on the working copy and leaves the first loop as its undo step.
    if (next == TransportState::Recording)
        callListeners ([] (Listener& l) { l.recordingStarted(); });

    state = next;
    announceChange();
    master = false;
}

int TransportManager::processBlock (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    int offset = 0;
    if (! isMaster() && ! grid.isFree())
    {
        const double ppq = grid.position != nullptr ? grid.position->ppqPosition : 0.0;
        offset = grid.samplesToNextGridPoint (ppq, buffer.getNumSamples(), sampleRate);
        if (offset < 0)
            return -1;
    }

    if (isRecordArmed())
        startRecording();
    else if (isPlayArmed())
        startPlaying();

    return offset;
}

void TransportManager::resolvePendingReverse() noexcept
{
    auto current = reverseState.load();
    for (;;)
    {
        ReverseState next = current;
        if (current == ReverseState::BackwardPending)
            next = ReverseState::Backward;
        else if (current == ReverseState::ForwardPending)
            next = ReverseState::Forward;
        else
            return;
        if (reverseState.compare_exchange_weak (current, next))
            return;
    }
}

void TransportManager::setReverse (bool reversed) noexcept
{
    auto current = reverseState.load();
    for (;;)
    {
        ReverseState next = current;
        if (reversed && current == ReverseState::Forward)
            next = ReverseState::BackwardPending;
        else if (reversed && current == ReverseState::ForwardPending)
            next = ReverseState::Backward;
        else if (! reversed && current == ReverseState::Backward)
            next = ReverseState::ForwardPending;
        else if (! reversed && current == ReverseState::BackwardPending)
            next = ReverseState::Forward;
        else
            return;
        if (reverseState.compare_exchange_weak (current, next))
            return;
    }
}

bool TransportManager::afterRecordingModeFor (int choice, TransportState& mode) noexcept
{
    switch (choice)
    {
        case PLAY: mode = TransportState::Playing; return true;
        case OVERDUB: mode = TransportState::Recording; return true;
        case STOP: mode = TransportState::Stopped; return true;
        default: return false;
    }
}

void TransportManager::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == actionAfterRecordingParamID)
    {
        TransportState mode = TransportState::Playing;
        if (! afterRecordingModeFor ((int) newValue, mode) || afterRecordingMode.exchange (mode) == mode)
            return;

        // While a first loop records, the choice decides which of Play, Overdub and Stop ends
        // it: the controller re-evaluates their enabled flags (and the face and the pedal's
        // big button follow) only on a change message. Not announced otherwise: a transport
        // change message also cancels a running fade.
        if (getState() == TransportState::Recording)
        {
            bool firstLoop = false;
            callListeners ([&firstLoop] (Listener& l) { l.isEmpty (firstLoop); });
            if (firstLoop)
                announceChange();
        }
    }
    else if (parameterID == reverseParamID)
    {
        setReverse (newValue != 0.0f);
        if (getState() == TransportState::Stopped || grid.isFree())
            resolvePendingReverse();
    }
}
