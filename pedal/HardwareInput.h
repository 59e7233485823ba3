#pragma once

#include <juce_events/juce_events.h>

#include "pedal/HardwareConnector.h"
#include "pedal/PedalMessage.h"
#include "processor/LinkInterface.h"

#include <atomic>
#include <vector>

class HardwareOutput;
class LooperController;

/**
    Receives the pedal's system-exclusive messages and turns them into looper actions. One per
    process, shared through juce::SharedResourcePointer<HardwareInput>; every LooperController
    registers with it from the end of its constructor until its destructor.

    Threads: the MIDI input thread only filters a message and copies it into the queue under
    pendingLock. Everything else runs on the message thread: every 50 ms, while a pedal input
    is open, the queue is executed with pendingLock held for the whole drain, including the
    actions the messages trigger (a message arriving meanwhile waits and runs at the next tick).
*/
class HardwareInput : public MidiDeviceAccess::InputCallback,
                      private juce::Timer,
                      public HardwareConnector::Listener
{
public:
    /** An accepted message waiting for the drain. */
    struct PendingPedalMessage
    {
        juce::MidiMessage message;
        /** The source's position in the connector's input list when the message arrived. */
        int pedalIndex = -1;
        /** The source port itself: the drain asks the connector for its current position,
            since a rescan may have closed an earlier pedal meanwhile. */
        uint64_t portSerial = 0;
    };

    HardwareInput();
    ~HardwareInput() override;

    static constexpr int drainIntervalMs = 50;
    static constexpr int reservedMessages = 200;

    /** The queue never holds more; beyond it messages are dropped and the drop is logged at the
        next drain. It only fills when the message thread stalls while a port floods. */
    static constexpr int maxPendingMessages = 4096;

    void addLooper (LooperController* looper);
    void removeLooper (LooperController* looper);

    /** MIDI input thread: filter and queue. */
    void handleIncomingMidiMessage (MidiDeviceAccess::Input* source, const juce::MidiMessage& message) override;

    /** Message thread: executes the queue. */
    void timerCallback() override;

    void devicesRescanned() override;
    void createPedalInput (std::unique_ptr<MidiDeviceAccess::Input>& input, const juce::String& identifier) override;

    /** ACTION_COMMAND and SOLO_CONTROL; d is the system-exclusive data (d0 = 1E), n its length. */
    void handleActionCommand (const uint8_t* d, int n);
    void handleSoloControl (const uint8_t* d, int n);

    /** Executes one pedal command (0 to 15) on one looper; above 15 nothing, not even a line. */
    static void performPedalCommand (int command, LooperController& looper, bool useFade);

    /** The drain timer runs (a pedal input is open). */
    bool isDraining() const noexcept { return isTimerRunning(); }

    static constexpr const char* droppedLinePrefix = "Pedal input: queue full, messages dropped: ";

private:
    void execute (const PendingPedalMessage& pending);
    void handleStopStartAll (const uint8_t* d, int n);
    void handleChangeMode (const uint8_t* d, int n);
    void decodeRequestState (int pedalIndex, const uint8_t* d, int n);
    static void log (const juce::String& line) { juce::Logger::writeToLog (line); }

    juce::SharedResourcePointer<HardwareConnector> connector;
    juce::SharedResourcePointer<HardwareOutput> output;
    juce::SharedResourcePointer<LinkInterface> link;
    std::vector<PendingPedalMessage> pendingMessages;
    juce::CriticalSection pendingLock;
    std::atomic<int> droppedMessages { 0 };
    juce::Array<LooperController*> loopers;

    JUCE_DECLARE_NON_COPYABLE (HardwareInput)
};
