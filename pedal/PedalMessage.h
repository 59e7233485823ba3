#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/LooperTypes.h"

#include <cstdint>

/** Command bytes of the messages we send to the pedal. No other command byte is ever sent. */
enum class HostMessageType : uint8_t
{
    HOST_HELLO = 0x00,
    SLOT_STATE = 0x01,
    TEMPO_BLINK = 0x03,
    ACTION_STATUS = 0x05,
    MASTER_LOOP_DONE = 0x0C
};

/** Command bytes (d1) of the messages the pedal sends us. */
enum class PedalMessageType : uint8_t
{
    ACTION_COMMAND = 0x01,
    STOP_START_ALL_CMD = 0x04,
    CHANGE_MODE = 0x08,
    CHANGE_INSTANCE = 0x09,
    REQUEST_STATE = 0x0B,
    SOLO_CONTROL = 0x0F
};

/** The value byte of a SLOT_STATE message. */
enum class SlotValue : uint8_t
{
    Stopped = 0,
    Recording = 1,
    Playing = 2,
    Overdubbing = 3,
    Off = 4,
    Muted = 5,
    Soloed = 6
};

/** The value byte of an ACTION_STATUS message. */
enum class ActionStatus : uint8_t
{
    Done = 1,
    Pending = 2
};

/** The pedal's command codes (d3 of ACTION_COMMAND; also used for its stop-or-start-all). */
enum class PedalCommand : int
{
    RecordQuantized = 0,
    RecordImmediate = 1,
    StopQuantized = 2,
    StopImmediate = 3,
    Undo = 4,
    Clear = 5,
    Blank = 6,
    None = 7,
    ToggleMute = 8,
    RemoveClipSlot = 9,
    RecordIgnoringState = 10,
    Play = 11,
    Overdub = 12,
    StopPlayToggle = 13,
    ExclusiveRecordQuantized = 14,
    ExclusiveRecordImmediate = 15
};

/**
    The pedal's wire format. Every message in either direction is one complete system-exclusive
    message: F0, the identification byte 1E, a command byte, the payload, F7. Outgoing messages
    are built from the data bytes so that the framework adds F0 and F7.

    For an incoming message the data are the bytes between the leading F0 and the last byte
    (whatever that is): d0 = 1E, d1 = the command, d2 onward the payload; n is their count.
*/
class PedalMessage
{
public:
    static constexpr uint8_t identification = 0x1E;

    /** Bits 1, 4, 8, 9, 11 and 15: the commands a pedal may send. */
    static constexpr unsigned acceptedCommandMask = 0x8B12;

    /** Minimum n, tested when a message is executed (not on arrival). */
    static constexpr int minimumLength (PedalMessageType type) noexcept
    {
        switch (type)
        {
            case PedalMessageType::ACTION_COMMAND: return 7;
            case PedalMessageType::STOP_START_ALL_CMD: return 4;
            case PedalMessageType::CHANGE_MODE: return 3;
            case PedalMessageType::CHANGE_INSTANCE: return 2;
            case PedalMessageType::REQUEST_STATE: return 6;
            case PedalMessageType::SOLO_CONTROL: return 5;
        }
        return 2;
    }

    /** The acceptance rule applied on arrival: a system-exclusive message with n at least 2,
        d0 = 1E and a command of at most 15 whose bit is set in the mask. Lengths are not tested
        here. Allocates nothing. */
    static bool isAccepted (const juce::MidiMessage& message) noexcept;

    static juce::MidiMessage hostHello();
    static juce::MidiMessage slotState (int slot, SlotValue value);
    static juce::MidiMessage actionStatus (int slot, ActionStatus status);
    static juce::MidiMessage masterLoopDone();

    /** The beat blink; beat is 1 up to the bar's numerator. The caller keeps it inside 1..127:
        a data byte of 0x80 or more would end the system-exclusive message (0xFF is a reset). */
    static juce::MidiMessage tempoBlink (int beat);

    /** The printed name of a pedal command ("Record Quantized", ...); null above 15. */
    static const char* commandName (int code) noexcept;

    /** How a looper's state is shown in its loop-state slot. */
    static SlotValue slotValueFor (LooperState state) noexcept;

private:
    static juce::MidiMessage build (HostMessageType type, int payload0);
    static juce::MidiMessage build (HostMessageType type, int payload0, int payload1);
};
