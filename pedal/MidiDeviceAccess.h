#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The MIDI device access the pedal connection works through: list the input and output ports
    with their names and identifiers, open them, send, and receive incoming messages through a
    callback. The program uses the framework's devices (JuceMidiDeviceAccess); tests install a
    fake of their own with setForProcess before the first pedal object is built.

    Threads: listing, opening, closing and sending belong to the message thread. An open input
    calls its callback on a thread of its own (the MIDI input thread); destroying the input
    waits for a call in progress and no call follows.
*/
class MidiDeviceAccess
{
public:
    class Input;

    /** Receives an open input's messages, on the MIDI input thread. */
    struct InputCallback
    {
        virtual ~InputCallback() = default;
        virtual void handleIncomingMidiMessage (Input* source, const juce::MidiMessage& message) = 0;
    };

    /** An open input port. Messages reach the callback only after start(). */
    class Input
    {
    public:
        explicit Input (juce::MidiDeviceInfo info) : deviceInfo (std::move (info)), serial (nextSerial++) {}
        virtual ~Input() = default;

        virtual void start() = 0;

        const juce::MidiDeviceInfo& getDeviceInfo() const noexcept { return deviceInfo; }
        const juce::String& getIdentifier() const noexcept { return deviceInfo.identifier; }

        /** Unique in the process for its lifetime and after: an input opened later never
            carries the serial of one that was closed, even at the same address. */
        uint64_t getSerial() const noexcept { return serial; }

    protected:
        /** For a port that learns its name only once it is open. */
        void setDeviceInfo (juce::MidiDeviceInfo info) { deviceInfo = std::move (info); }

    private:
        juce::MidiDeviceInfo deviceInfo;
        const uint64_t serial;
        static inline std::atomic<uint64_t> nextSerial { 1 };

        JUCE_DECLARE_NON_COPYABLE (Input)
    };

    /** An open output port. */
    class Output
    {
    public:
        explicit Output (juce::MidiDeviceInfo info) : deviceInfo (std::move (info)) {}
        virtual ~Output() = default;

        /** Sends at once. Message thread only: the port objects are not thread-safe. */
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;

        const juce::MidiDeviceInfo& getDeviceInfo() const noexcept { return deviceInfo; }
        const juce::String& getIdentifier() const noexcept { return deviceInfo.identifier; }

    private:
        const juce::MidiDeviceInfo deviceInfo;

        JUCE_DECLARE_NON_COPYABLE (Output)
    };

    virtual ~MidiDeviceAccess() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() = 0;

    /** Null when the port cannot be opened. The callback must outlive the input. */
    virtual std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback) = 0;
    virtual std::unique_ptr<Output> openOutput (const juce::String& identifier) = 0;

    /** The devices the pedal connection uses: the framework's unless a test installed others. */
    static MidiDeviceAccess& forProcess();

    /** Installs other devices (null: the framework's again). Only while no pedal object exists:
        the connector keeps the devices it was built with. */
    static void setForProcess (MidiDeviceAccess* devices) noexcept;

private:
    static inline std::atomic<MidiDeviceAccess*> installed { nullptr };
};
