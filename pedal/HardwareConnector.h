#pragma once

#include <juce_events/juce_events.h>

#include "pedal/MidiDeviceAccess.h"
#include "pedal/PedalSlotMap.h"

#include <memory>
#include <vector>

/**
    Finds the pedal's MIDI ports by name, opens them, keeps one slot map per pedal and closes
    ports that disappear; polls the device lists every 500 ms. One per process, shared through
    juce::SharedResourcePointer<HardwareConnector>.

    A pedal's index is the position of its input in pedalInputs; its slot map is at the same
    position of slotMaps, and the output at that position of pedalOutputs is taken as its
    output (ports pair up by the order in which they were found).

    Threads: everything runs on the message thread, except findPedalIndex, which the MIDI input
    thread calls. The lists are read directly by the pedal input, the pedal output and the
    pedal indicator on the message thread; only the connector changes them, and it changes
    pedalInputs under inputsLock. No port is opened or closed while that lock is held: closing an
    input waits for a delivery in progress, and that delivery may be waiting for the lock.
*/
class HardwareConnector : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;

        /** End of every input rescan, whether or not anything changed. */
        virtual void devicesRescanned() {}

        /** A newly opened output, after the connector greeted it; null on every rescan in
            which no pedal input is open. */
        virtual void pedalOutputChanged (MidiDeviceAccess::Output*) {}

        /** A newly found pedal input device: a listener that wants it opens it into input. */
        virtual void createPedalInput (std::unique_ptr<MidiDeviceAccess::Input>& /*input*/, const juce::String& /*identifier*/) {}
    };

    HardwareConnector();
    ~HardwareConnector() override;

    static constexpr int rescanIntervalMs = 500;
    static constexpr const char* pedalPortWord = "Kettlewisp";

    /** A pedal port's name holds the word, with exactly that capitalisation. */
    static bool isPedalPort (const juce::String& deviceName) noexcept;

    void timerCallback() override;
    void rescanPedalInputs();
    void rescanPedalOutputs();

    /** Called most recently added first; a listener is added once. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Position of that input in pedalInputs, -1 when it is not (or no longer) there. Any
        thread. */
    int findPedalIndex (const MidiDeviceAccess::Input* input) const;

    /** Position of the input with that serial (message thread); -1 when it is gone. */
    int findPedalIndexOfSerial (uint64_t serial) const noexcept;

    /** That pedal's map; null outside the list. Message thread. */
    PedalSlotMap* getSlotMap (int pedalIndex) noexcept;

    /** Closes every pedal input and drops the slot maps at once; the devices are found again
        at the next rescans by whoever then opens them. For the pedal input, which must
        receive nothing once it is gone. */
    void closePedalInputs();

    MidiDeviceAccess& getDevices() noexcept { return devices; }

    std::vector<std::unique_ptr<MidiDeviceAccess::Input>> pedalInputs;
    std::vector<std::unique_ptr<MidiDeviceAccess::Output>> pedalOutputs;
    std::vector<PedalSlotMap> slotMaps;

private:
    void removeInputAt (size_t index);

    MidiDeviceAccess& devices;
    juce::ListenerList<Listener> listeners;
    mutable juce::CriticalSection inputsLock;

    JUCE_DECLARE_NON_COPYABLE (HardwareConnector)
};
