/*
 * Adapts the framework's MIDI ports to the MidiDeviceAccess interface, and every list and open
 * first checks the sequencer device. JuceInput opens the framework port with itself as the
 * framework callback. It forwards each message to the caller's InputCallback, naming itself as the
 * source. JuceOutput owns an opened framework output and forwards sends to it. openInput and
 * openOutput return null when the sequencer is unusable or the port cannot be opened.
 */
#include "pedal/JuceMidiDeviceAccess.h"

#if JUCE_LINUX
 #include <unistd.h>
#endif

namespace
{
/** Carries the framework input's messages to our callback, naming our input as the source. */
class JuceInput : public MidiDeviceAccess::Input, private juce::MidiInputCallback
{
public:
    // Starts with an info holding only the identifier; once the device opens, its info replaces
    // it.
    JuceInput (const juce::String& identifier, MidiDeviceAccess::InputCallback* cb)
        : Input (juce::MidiDeviceInfo ({}, identifier)), callback (cb)
    {
        device = juce::MidiInput::openDevice (identifier, this);
        if (device != nullptr)
            setDeviceInfo (device->getDeviceInfo());
    }

    // The framework's port removal waits for a callback in progress (it takes the same lock
    // as the delivery), so nothing reaches us once the device is gone.
    ~JuceInput() override { device.reset(); }

    bool isOpen() const noexcept { return device != nullptr; }
    // Called only on an input whose open succeeded: openInput never returns any other.
    void start() override { device->start(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        callback->handleIncomingMidiMessage (this, message);
    }

    MidiDeviceAccess::InputCallback* callback;
    std::unique_ptr<juce::MidiInput> device;
};

class JuceOutput : public MidiDeviceAccess::Output
{
public:
    explicit JuceOutput (std::unique_ptr<juce::MidiOutput> d)
        : Output (d->getDeviceInfo()), device (std::move (d))
    {
    }

    void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};
} // namespace

bool JuceMidiDeviceAccess::sequencerIsUsable() noexcept
{
#if JUCE_LINUX
    // Fails when the device node is missing, or when this process may not both read and write it.
    return access (sequencerPath, R_OK | W_OK) == 0;
#else
    return true;
#endif
}

bool JuceMidiDeviceAccess::checkSequencer()
{
    if (sequencerIsUsable())
    {
        reportedMissing.store (false);
        return true;
    }
    // exchange lets only the first miss in a run log; a later success resets the flag, so the next
    // miss logs again.
    if (! reportedMissing.exchange (true))
        juce::Logger::writeToLog (noSequencerLine);
    return false;
}

juce::Array<juce::MidiDeviceInfo> JuceMidiDeviceAccess::getAvailableInputs()
{
    return checkSequencer() ? juce::MidiInput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiDeviceAccess::getAvailableOutputs()
{
    return checkSequencer() ? juce::MidiOutput::getAvailableDevices() : juce::Array<juce::MidiDeviceInfo>();
}

std::unique_ptr<MidiDeviceAccess::Input> JuceMidiDeviceAccess::openInput (const juce::String& identifier, InputCallback* callback)
{
    if (! checkSequencer())
        return {};
    auto input = std::make_unique<JuceInput> (identifier, callback);
    // A failed open leaves device null, and the half-built input is destroyed on return.
    if (! input->isOpen())
        return {};
    return input;
}

std::unique_ptr<MidiDeviceAccess::Output> JuceMidiDeviceAccess::openOutput (const juce::String& identifier)
{
    if (! checkSequencer())
        return {};
    auto device = juce::MidiOutput::openDevice (identifier);
    if (device == nullptr)
        return {};
    return std::make_unique<JuceOutput> (std::move (device));
}
