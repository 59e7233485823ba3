#pragma once

#include "pedal/MidiDeviceAccess.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

/**
    MIDI devices for tests, installed for the process while it lives (build it before the first
    looper and keep it until the last is gone). Ports can be plugged, unplugged and renamed and
    can fail to open; an open output records what it is sent (and whether that happened off the
    message thread); bytes are delivered to an open, started input from the fake's own thread,
    which stands in for the MIDI input thread. Closing an input waits for a delivery in
    progress, as the framework's ports do.
*/
class FakeMidiDeviceAccess : public MidiDeviceAccess
{
public:
    using Bytes = std::vector<uint8_t>;

    /** The identifiers of one pedal's two ports. */
    struct Pedal
    {
        juce::String input, output;
    };

    FakeMidiDeviceAccess();
    ~FakeMidiDeviceAccess() override;

    juce::String addInput (const juce::String& name);
    juce::String addOutput (const juce::String& name);
    Pedal plugPedal (const juce::String& name = "Kettlewisp Pedal");

    /** The device leaves the lists (its port, if open, stays open until the connector closes it). */
    void unplug (const juce::String& identifier);
    void unplugPedal (const Pedal& pedal);
    void rename (const juce::String& identifier, const juce::String& newName);

    /** The next count attempts to open the device fail. */
    void failOpens (const juce::String& identifier, int count);

    int openCount (const juce::String& identifier) const;
    bool isOpen (const juce::String& identifier) const;

    /** What the output received, oldest first, as raw bytes. */
    std::vector<Bytes> sentTo (const juce::String& outputIdentifier) const;
    void clearSent();
    int sendsOffMessageThread() const;

    /** Delivers each message to the input (when open and started) on the fake's MIDI thread;
        returns at once. Batches run one after the other, in order. */
    void injectOnMidiThread (const juce::String& inputIdentifier, std::vector<Bytes> messages);

    /** Waits until every injected message has been delivered, calling whileWaiting (say, the
        pedal input's drain) meanwhile; false on time-out. */
    bool waitForDeliveries (int timeoutMs = 10000, const std::function<void()>& whileWaiting = {});

    /** Delivers on the calling thread (a test that plays the MIDI thread itself). */
    void deliverNow (const juce::String& inputIdentifier, const Bytes& message);

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;

    static juce::String hex (const Bytes& bytes);

private:
    struct Device
    {
        juce::String name, identifier;
        bool isInput = true;
        int failuresLeft = 0;
        int opens = 0;
    };

    class FakeInput;
    class FakeOutput;

    Device* find (const juce::String& identifier);
    const Device* find (const juce::String& identifier) const;
    juce::String add (const juce::String& name, bool isInput);
    juce::Array<juce::MidiDeviceInfo> list (bool inputs) const;
    void closed (FakeInput* input);
    void closed (FakeOutput* output);

    mutable juce::CriticalSection lock;  // devices, ports, sent messages
    juce::CriticalSection deliveryLock;  // held around each delivery and each input's close
    std::vector<Device> devices;
    std::vector<FakeInput*> openInputs;
    std::vector<FakeOutput*> openOutputs;
    std::map<juce::String, std::vector<Bytes>> sent;
    int offMessageThreadSends = 0;
    int nextIdentifier = 1;
    std::vector<std::thread> midiThreads;
    std::atomic<int> undelivered { 0 };
};
