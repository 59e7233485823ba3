/*
 * Pedal messages reach the looper actions in two steps. The MIDI input thread checks each message
 * and queues a copy under pendingLock. A message-thread timer then drains the queue and sends each
 * message to a handler chosen by its type byte. The handlers turn the bytes into looper actions
 * through performPedalCommand, switch the session mode and Link, or pass slot requests to
 * HardwareOutput, which answers the pedal. Every handler acts on the loopers list kept by
 * addLooper and removeLooper, and the timer runs only between rescans that found a pedal input.
 */
#include "pedal/HardwareInput.h"

#include "pedal/HardwareOutput.h"
#include "processor/LooperController.h"
#include "engine/SessionModeManager.h"

namespace
{
// Any other state, Stopped included, counts as idle; handleStopStartAll uses this to choose
// between starting and stopping every looper.
bool isRunning (LooperState state) noexcept
{
    return state == LooperState::Playing || state == LooperState::Recording || state == LooperState::Overdubbing;
}

/** The slot kind a slot request names by its selector and sub-selector; false: none. */
bool slotKindOfRequest (int selector, int subSelector, SlotKind& kind) noexcept
{
    // Selector 15 means Solo whatever the sub-selector is. Selector 1 is split by sub-selector:
    // (1, 0) and (1, 1) give LoopState, and (1, 8) gives Mute. For example, (1, 2) returns false
    // and leaves kind unwritten.
    if (selector == 15)
        kind = SlotKind::Solo;
    else if (selector == 1 && (subSelector == 0 || subSelector == 1))
        kind = SlotKind::LoopState;
    else if (selector == 1 && subSelector == 8)
        kind = SlotKind::Mute;
    else
        return false;
    return true;
}
} // namespace

HardwareInput::HardwareInput()
{
    // The members acquire the connector (which scans at once), then the pedal output (which
    // registers with the connector before we do), then Link.
    pendingMessages.reserve (reservedMessages);
    // The drain timer is started only from devicesRescanned, and that call arrives through this
    // registration.
    connector->addListener (this);
}

HardwareInput::~HardwareInput()
{
    // The timer stops first, so no drain can run while the inputs close and the looper list
    // empties.
    stopTimer();
    connector->removeListener (this);
    // The connector may outlive us (the pedal output and the indicator hold it too): its inputs
    // deliver to us, so they close now, each waiting for a delivery in progress.
    connector->closePedalInputs();
    loopers.clear();
}

void HardwareInput::addLooper (LooperController* looper)
{
    // A looper added twice is listed once, so each pedal command reaches it once.
    loopers.addIfNotAlreadyThere (looper);
}

void HardwareInput::removeLooper (LooperController* looper)
{
    loopers.removeAllInstancesOf (looper);
}

//==============================================================================

void HardwareInput::handleIncomingMidiMessage (MidiDeviceAccess::Input* source, const juce::MidiMessage& message)
{
    // Messages from ports the connector does not list as pedal inputs are dropped here, before the
    // lock is taken. So are messages PedalMessage::isAccepted rejects.
    const int pedalIndex = connector->findPedalIndex (source);
    if (pedalIndex < 0 || ! PedalMessage::isAccepted (message))
        return;

    const juce::ScopedLock lock (pendingLock);
    // The bound is checked under the same lock the drain holds. An overflow only bumps the
    // counter, which the next drain reports and resets.
    if ((int) pendingMessages.size() >= maxPendingMessages)
    {
        droppedMessages.fetch_add (1);
        return;
    }
    // The serial is stored with the index, so the drain can find the port's current position
    // again.
    pendingMessages.push_back ({ message, pedalIndex, source->getSerial() });
}

void HardwareInput::timerCallback()
{
    const juce::ScopedLock lock (pendingLock);

    // exchange reads the count and resets it in one step, so each drop is logged exactly once.
    if (const int dropped = droppedMessages.exchange (0); dropped > 0)
        log (droppedLinePrefix + juce::String (dropped));

    for (const auto& pending : pendingMessages)
        execute (pending);

    // The queue is cleared under the same lock as the loop, so no message can arrive between the
    // last execute and the clear.
    pendingMessages.clear();
}

void HardwareInput::execute (const PendingPedalMessage& pending)
{
    const auto* d = pending.message.getSysExData();
    const int n = pending.message.getSysExDataSize();
    // The position is looked up again from the serial, because a rescan may have shifted the list;
    // pending.pedalIndex is not read here.
    const int pedalIndex = connector->findPedalIndexOfSerial (pending.portSerial);

    // d[1] is the type byte. Types not listed do nothing. Each handler checks its own minimum
    // length, except CHANGE_INSTANCE, which reads no further bytes.
    switch ((PedalMessageType) d[1])
    {
        case PedalMessageType::STOP_START_ALL_CMD:
            log ("Received STOP_START_ALL_CMD message from pedal!");
            if (n >= PedalMessage::minimumLength (PedalMessageType::STOP_START_ALL_CMD))
                handleStopStartAll (d, n);
            break;

        case PedalMessageType::CHANGE_MODE:
            log ("Received CHANGE_MODE message from pedal!");
            if (n >= PedalMessage::minimumLength (PedalMessageType::CHANGE_MODE))
                handleChangeMode (d, n);
            break;

        case PedalMessageType::CHANGE_INSTANCE:
            log ("Received CHANGE_INSTANCE message from pedal!");
            // With an empty but present map, HardwareOutput skips this pedal for every slot until
            // the pedal requests its slots again.
            if (auto* map = connector->getSlotMap (pedalIndex))
                map->clear();
            break;

        case PedalMessageType::REQUEST_STATE:
            log ("Received REQUEST_STATE message from pedal!");
            if (n >= PedalMessage::minimumLength (PedalMessageType::REQUEST_STATE))
                decodeRequestState (pedalIndex, d, n);
            break;

        case PedalMessageType::SOLO_CONTROL:
            log ("Received SOLO_CONTROL message from pedal!");
            handleSoloControl (d, n);
            break;

        case PedalMessageType::ACTION_COMMAND:
            handleActionCommand (d, n);
            break;
    }
}

//==============================================================================

void HardwareInput::handleActionCommand (const uint8_t* d, int n)
{
    // A message whose d[4] is 1 is ignored as a whole.
    if (n < PedalMessage::minimumLength (PedalMessageType::ACTION_COMMAND) || d[4] == 1)
        return;

    // d[2] is the looper number, where 0 targets every registered looper; d[3] is the command and
    // d[5] the extra byte.
    const int number = d[2];
    const int command = d[3];
    const int extra = d[5];

    for (auto* looper : loopers)
    {
        if (number != 0 && looper->getLooperNumber() != number)
            continue;

        if (command == (int) PedalCommand::StopQuantized || command == (int) PedalCommand::StopImmediate
            || command == (int) PedalCommand::Clear)
        {
            // The extra byte is a fade length in quarter seconds.
            const bool useFade = extra != 0;
            // For example, extra 6 sets a 1.5 s fade. Extra 0 leaves the looper's fade time alone
            // and picks the non-fading actions.
            if (useFade)
                looper->setCustomFadeTime (extra * 0.25);
            performPedalCommand (command, *looper, useFade);
        }
        else if (extra != 0 && looper->getLooperState() == LooperState::Playing)
        {
            // The extra byte is the command to run instead while the looper plays.
            log ("ACTION WHILE PLAYING:" + juce::String (extra));
            // The substitute runs without a fade. An extra value with no command name is dropped
            // silently by performPedalCommand.
            performPedalCommand (extra, *looper, false);
        }
        else
        {
            performPedalCommand (command, *looper, false);
        }
    }
}

void HardwareInput::performPedalCommand (int command, LooperController& looper, bool useFade)
{
    const char* name = PedalMessage::commandName (command);
    if (name == nullptr)
        return;

    log (juce::String ("KW COMMAND: ") + name);

    constexpr auto source = ActionSource::HardwareAction;
    // The state is read once, before the action, so the choice below follows the state at the
    // moment of the press.
    const auto state = looper.getLooperState();

    switch ((PedalCommand) command)
    {
        case PedalCommand::RecordQuantized: looper.pressBigButton (ActionID::Record, source); break;
        case PedalCommand::RecordImmediate: looper.pressBigButton (ActionID::RecordMaster, source); break;

        case PedalCommand::StopQuantized:
        case PedalCommand::StopImmediate:
            // Stopping a looper that is still recording discards the take.
            if (state == LooperState::Recording)
                looper.performAction (ActionID::Clear, source);
            else
                looper.performAction (useFade ? ActionID::FadeToStop : ActionID::Stop, source);
            break;

        case PedalCommand::Undo: looper.performAction (ActionID::Undo, source); break;

        case PedalCommand::Clear:
            // A fade is used only when one was asked for and the looper is neither stopped nor
            // recording; otherwise the clear is immediate.
            if (state == LooperState::Stopped || state == LooperState::Recording || ! useFade)
                looper.performAction (ActionID::Clear, source);
            else
                looper.performAction (ActionID::FadeToClear, source);
            break;

        case PedalCommand::ToggleMute: looper.performAction (ActionID::ToggleMute, source); break;
        case PedalCommand::Play: looper.performAction (ActionID::Play, source); break;
        case PedalCommand::Overdub: looper.performAction (ActionID::Overdub, source); break;

        // These commands have names, so they are logged, but they do nothing here.
        case PedalCommand::Blank:
        case PedalCommand::None:
        case PedalCommand::RemoveClipSlot:
        case PedalCommand::RecordIgnoringState:
        case PedalCommand::StopPlayToggle:
        case PedalCommand::ExclusiveRecordQuantized:
        case PedalCommand::ExclusiveRecordImmediate:
            break;
    }
}

// The length was checked in execute, so only d[3] is read.
void HardwareInput::handleStopStartAll (const uint8_t* d, int)
{
    bool anyRunning = false;
    for (auto* looper : loopers)
        anyRunning = anyRunning || isRunning (looper->getLooperState());

    // If no looper runs, every looper gets Play. Otherwise d[3] = 0 gives StopImmediate and any
    // other value StopQuantized. For example, with one looper Playing, one Recording and d[3] = 0,
    // both get StopImmediate, and the recording one is cleared.
    const int command = ! anyRunning ? (int) PedalCommand::Play
                        : d[3] == 0  ? (int) PedalCommand::StopImmediate
                                     : (int) PedalCommand::StopQuantized;
    for (auto* looper : loopers)
        performPedalCommand (command, *looper, false);
}

void HardwareInput::handleChangeMode (const uint8_t* d, int)
{
    const int mode = d[2];
    for (auto* looper : loopers)
        looper->getSessionModeManager().sessionMode.store (mode);

    // Entering mode 1 with Link off records that Link was off, turns it on and forgets the master
    // looper. If Link is already on, the remembered value is kept. Entering mode 0 with Link on
    // puts back the remembered value.
    if (mode == 1 && ! link->isLinkEnabled())
    {
        link->linkEnabledToRestore = false;
        link->setLinkEnabled (true);
        output->clearMasterLooper();
    }
    else if (mode == 0 && link->isLinkEnabled())
    {
        link->setLinkEnabled (link->linkEnabledToRestore);
    }
}

void HardwareInput::decodeRequestState (int pedalIndex, const uint8_t* d, int)
{
    SlotKind kind;
    // d[3] is the selector, d[5] the sub-selector, d[4] the looper number and d[2] the pedal's
    // slot. A request with no slot kind gets no answer.
    if (slotKindOfRequest (d[3], d[5], kind))
        output->handleRequestState (pedalIndex, d[4], d[2], kind);
}

void HardwareInput::handleSoloControl (const uint8_t* d, int n)
{
    if (n < PedalMessage::minimumLength (PedalMessageType::SOLO_CONTROL))
        return;

    const int number = d[2];
    // A nonzero d[4] selects the exclusive toggle. Looper number 0 unsolos every looper instead.
    const bool exclusive = d[4] != 0;

    if (number != 0)
    {
        log (juce::String ("Received ") + (exclusive ? "EXCLUSIVE" : "") + " SOLO command from pedal");
        for (auto* looper : loopers)
            if (looper->getLooperNumber() == number)
                looper->performAction (exclusive ? ActionID::ToggleSolo : ActionID::NonExclusiveToggleSolo, ActionSource::HardwareAction);
    }
    else
    {
        log ("Received UNSOLO command from pedal");
        for (auto* looper : loopers)
            looper->performAction (ActionID::Unsolo, ActionSource::HardwareAction);
    }
}

//==============================================================================

void HardwareInput::devicesRescanned()
{
    // The drain runs while any pedal input is open. When none is left, the timer stops and every
    // looper's session mode returns to 0; Link is left as it is.
    if (! connector->pedalInputs.empty())
    {
        startTimer (drainIntervalMs);
        return;
    }

    stopTimer();
    for (auto* looper : loopers)
        looper->getSessionModeManager().sessionMode.store (0);
}

void HardwareInput::createPedalInput (std::unique_ptr<MidiDeviceAccess::Input>& input, const juce::String& identifier)
{
    // The input is opened with this object as its callback, so its messages arrive at
    // handleIncomingMidiMessage.
    input = connector->getDevices().openInput (identifier, this);
}
