#pragma once

#include "pedal/MidiDeviceAccess.h"

/**
    The framework's MIDI devices (on Linux the ALSA sequencer), used by both deliverables.

    Without a usable sequencer the ALSA library prints an error to stderr on every attempt to
    open it, and the framework opens it afresh for every device list: polled every 500 ms that
    would flood stderr. So the sequencer device is looked at first (a cheap test, silent) and
    the framework is asked only while it is there; its absence is logged once each time it goes
    missing.
*/
class JuceMidiDeviceAccess : public MidiDeviceAccess
{
public:
    JuceMidiDeviceAccess() = default;

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;

    static constexpr const char* sequencerPath = "/dev/snd/seq";
    static constexpr const char* noSequencerLine = "Pedal: no MIDI sequencer (/dev/snd/seq), the pedal's ports cannot be found";

    /** The sequencer device exists and may be opened for reading and writing. */
    static bool sequencerIsUsable() noexcept;

private:
    /** sequencerIsUsable, logging the first miss after it was usable (or at the start). */
    bool checkSequencer();

    std::atomic<bool> reportedMissing { false };

    JUCE_DECLARE_NON_COPYABLE (JuceMidiDeviceAccess)
};
