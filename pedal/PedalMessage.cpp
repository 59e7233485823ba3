/*
 * Checks incoming pedal messages against the accepted command set. Builds outgoing
 * system-exclusive messages from the identification byte, a command byte and one or two payload
 * bytes.
 */
#include "pedal/PedalMessage.h"

bool PedalMessage::isAccepted (const juce::MidiMessage& message) noexcept
{
    if (! message.isSysEx())
        return false;

    const int n = message.getSysExDataSize();
    // Needs at least the identification and command bytes; short payloads pass here and are
    // checked by length when executed.
    if (n < 2)
        return false;

    const auto* d = message.getSysExData();
    if (d[0] != identification)
        return false;

    const unsigned command = d[1];
    // The bound keeps the shift within the mask. For example, command 9 brings down bit 9 of
    // 0x8B12, which is set, while command 2 finds 0.
    return command <= 15 && ((acceptedCommandMask >> command) & 1u) != 0;
}

juce::MidiMessage PedalMessage::build (HostMessageType type, int payload0)
{
    // Payload bytes are the low 8 bits of their values.
    const uint8_t data[] = { identification, (uint8_t) type, (uint8_t) (payload0 & 0xFF) };
    return juce::MidiMessage::createSysExMessage (data, (int) sizeof (data));
}

juce::MidiMessage PedalMessage::build (HostMessageType type, int payload0, int payload1)
{
    const uint8_t data[] = { identification, (uint8_t) type, (uint8_t) (payload0 & 0xFF), (uint8_t) (payload1 & 0xFF) };
    return juce::MidiMessage::createSysExMessage (data, (int) sizeof (data));
}

juce::MidiMessage PedalMessage::hostHello() { return build (HostMessageType::HOST_HELLO, 0x01); }

// Slot 3 and Playing give the data bytes 1E 01 03 02, and the framework wraps them in F0 and F7.
juce::MidiMessage PedalMessage::slotState (int slot, SlotValue value) { return build (HostMessageType::SLOT_STATE, slot, (int) value); }

juce::MidiMessage PedalMessage::actionStatus (int slot, ActionStatus status) { return build (HostMessageType::ACTION_STATUS, slot, (int) status); }

juce::MidiMessage PedalMessage::masterLoopDone() { return build (HostMessageType::MASTER_LOOP_DONE, 0x00); }

juce::MidiMessage PedalMessage::tempoBlink (int beat)
{
    jassert (beat >= 1 && beat <= 127);
    return build (HostMessageType::TEMPO_BLINK, beat);
}

const char* PedalMessage::commandName (int code) noexcept
{
    static constexpr const char* names[] = {
        "Record Quantized", "Record Immediate", "Stop Quantized", "Stop Immediate", "Undo", "Clear", "Blank (6)", "None",
        "Toggle Mute", "Remove Clip Slot", "Record Ignoring State", "Play", "Overdub", "Stop/Play Toggle",
        "Exclusive Record Quantized", "Exclusive Record Immediate"
    };
    // Negative codes, and codes past the 16 names, give null.
    return code >= 0 && code < (int) std::size (names) ? names[code] : nullptr;
}

SlotValue PedalMessage::slotValueFor (LooperState state) noexcept
{
    switch (state)
    {
        case LooperState::Cleared: return SlotValue::Off;
        case LooperState::Stopped: return SlotValue::Stopped;
        case LooperState::Playing: return SlotValue::Playing;
        case LooperState::Recording: return SlotValue::Recording;
        case LooperState::Overdubbing: return SlotValue::Overdubbing;
    }
    // Reached only for a value outside the listed enumerators; it shows as Off.
    return SlotValue::Off;
}
