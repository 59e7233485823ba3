// The pedal's wire format: which incoming messages are accepted on arrival, and every message
// we send, byte for byte.
#include <gtest/gtest.h>

#include "pedal/PedalMessage.h"
#include "pedal/PedalSlotMap.h"
#include "support/FakeMidiDeviceAccess.h"

namespace
{
// Builds a message with timestamp 0 from the given bytes; JUCE's MidiMessage copies them, so the
// vector may go once the message exists.
juce::MidiMessage fromBytes (std::vector<uint8_t> bytes)
{
    return juce::MidiMessage (bytes.data(), (int) bytes.size(), 0.0);
}

// Formats through the fake device's hex helper, so these strings take the same form as the lines
// PedalRig::sent gives for captured sends.
juce::String hexOf (const juce::MidiMessage& m)
{
    const auto* raw = m.getRawData();
    return FakeMidiDeviceAccess::hex ({ raw, raw + m.getRawDataSize() });
}
} // namespace

// Each case is judged on its own and prints its "why" text on failure. Acceptance looks at the
// first byte, the identification byte, whether the command's bit is set in the mask, and the
// length. A payload that is too short still passes here.
TEST (PedalMessage, acceptanceOnArrivalFollowsFirstByteIdentificationCommandMaskAndLength)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool accepted;
        const char* why;
    };
    // Accepted commands in this table are 1, 4, 8, 9, 11 and 15. Commands the host itself sends
    // (0, 3, 5, 12) are rejected, and so is anything above 15 (16, 65, 0x8F), whatever its low
    // bits. A message needs at least two bytes between F0 and F7.
    const Case cases[] = {
        { { 0xF0, 0x1E, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0xF7 }, true, "ACTION_COMMAND, n = 7" },
        { { 0xF0, 0x1E, 0x01, 0x05, 0x00, 0x00, 0x00, 0xF7 }, true, "ACTION_COMMAND cut short (n = 6): accepted, ignored when executed" },
        { { 0xF0, 0x1E, 0x04, 0x00, 0x00, 0xF7 }, true, "STOP_START_ALL_CMD" },
        { { 0xF0, 0x1E, 0x08, 0x01, 0xF7 }, true, "CHANGE_MODE" },
        { { 0xF0, 0x1E, 0x09, 0xF7 }, true, "CHANGE_INSTANCE, n = 2: complete" },
        { { 0xF0, 0x1E, 0x0B, 0x02, 0x01, 0x04, 0x00, 0xF7 }, true, "REQUEST_STATE" },
        { { 0xF0, 0x1E, 0x0F, 0x03, 0x00, 0x00, 0xF7 }, true, "SOLO_CONTROL" },
        { { 0xF0, 0x1E, 0x0B, 0xF7 }, true, "REQUEST_STATE cut short: length is tested only when executed" },
        { { 0xF0, 0x1E, 0x02, 0x00, 0xF7 }, false, "command 2: bit clear in the mask" },
        { { 0xF0, 0x1E, 0x00, 0x01, 0xF7 }, false, "command 0 (our greeting)" },
        { { 0xF0, 0x1E, 0x03, 0x01, 0xF7 }, false, "command 3 (our blink)" },
        { { 0xF0, 0x1E, 0x05, 0x01, 0x01, 0xF7 }, false, "command 5 (our status)" },
        { { 0xF0, 0x1E, 0x0C, 0x00, 0xF7 }, false, "command 12 (our master loop done)" },
        { { 0xF0, 0x1E, 0x10, 0x00, 0xF7 }, false, "command 16: above 15" },
        { { 0xF0, 0x1E, 0x41, 0x00, 0xF7 }, false, "command 65: above 15 (no shift beyond the mask)" },
        { { 0xF0, 0x1E, 0x8F, 0x00, 0xF7 }, false, "command 0x8F: above 15, whatever its low four bits say" },
        { { 0xF0, 0x1E, 0xF7 }, false, "n = 1" },
        { { 0xF0, 0xF7 }, false, "n = 0" },
        { { 0xF0, 0x7D, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0xF7 }, false, "another identification byte" },
        { { 0x90, 0x3C, 0x7F }, false, "a note-on" },
        { { 0xB0, 0x07, 0x64 }, false, "a controller" },
        { { 0xF8 }, false, "a clock" },
    };
    // A failure names the case through its why string, since the loop index is not printed.
    for (const auto& c : cases)
        EXPECT_EQ (PedalMessage::isAccepted (fromBytes (c.bytes)), c.accepted) << c.why;
}

// Every outgoing message is F0 1E, a command byte, its payload and F7: hello is command 0, slot
// state is 1 with slot and value, action status is 5 with slot and status, blink is 3 with the
// beat, and master loop done is 0x0C with a zero payload.
TEST (PedalMessage, everyOutgoingMessageIsByteExact)
{
    EXPECT_EQ (hexOf (PedalMessage::hostHello()), "F0 1E 00 01 F7");
    EXPECT_EQ (hexOf (PedalMessage::slotState (5, SlotValue::Recording)), "F0 1E 01 05 01 F7");
    EXPECT_EQ (hexOf (PedalMessage::slotState (9, SlotValue::Muted)), "F0 1E 01 09 05 F7");
    EXPECT_EQ (hexOf (PedalMessage::slotState (2, SlotValue::Soloed)), "F0 1E 01 02 06 F7");
    EXPECT_EQ (hexOf (PedalMessage::actionStatus (5, ActionStatus::Pending)), "F0 1E 05 05 02 F7");
    EXPECT_EQ (hexOf (PedalMessage::actionStatus (5, ActionStatus::Done)), "F0 1E 05 05 01 F7");
    EXPECT_EQ (hexOf (PedalMessage::masterLoopDone()), "F0 1E 0C 00 F7");
    EXPECT_EQ (hexOf (PedalMessage::tempoBlink (3)), "F0 1E 03 03 F7");
    EXPECT_EQ (hexOf (PedalMessage::tempoBlink (127)), "F0 1E 03 7F F7");
    // Payload bytes are the low 8 bits of their values.
    EXPECT_EQ (hexOf (PedalMessage::slotState (0x102, SlotValue::Off)), "F0 1E 01 02 04 F7");
}

TEST (PedalMessage, looperStatesSlotKindsAndCommandNames)
{
    EXPECT_EQ (PedalMessage::slotValueFor (LooperState::Cleared), SlotValue::Off);
    EXPECT_EQ (PedalMessage::slotValueFor (LooperState::Stopped), SlotValue::Stopped);
    EXPECT_EQ (PedalMessage::slotValueFor (LooperState::Playing), SlotValue::Playing);
    EXPECT_EQ (PedalMessage::slotValueFor (LooperState::Recording), SlotValue::Recording);
    EXPECT_EQ (PedalMessage::slotValueFor (LooperState::Overdubbing), SlotValue::Overdubbing);

    // Walks every ActionID from 0 to numActions - 1. Only MuteOn and MuteOff map to the Mute kind,
    // the four solo actions map to Solo, and every other action maps to LoopState. toString names
    // the failing action.
    for (int i = 0; i < numActions; ++i)
    {
        const auto id = (ActionID) i;
        const auto expected = (id == ActionID::MuteOn || id == ActionID::MuteOff) ? SlotKind::Mute
                              : (id == ActionID::Solo || id == ActionID::Unsolo || id == ActionID::NonExclusiveSolo || id == ActionID::NonExclusiveUnsolo)
                                  ? SlotKind::Solo
                                  : SlotKind::LoopState;
        EXPECT_EQ (slotKindForAction (id), expected) << toString (id);
    }

    // Indexed by command code, so the position of each name is its code: "Blank (6)" is code 6 and
    // "None" is code 7.
    const char* names[] = { "Record Quantized", "Record Immediate", "Stop Quantized", "Stop Immediate", "Undo", "Clear", "Blank (6)", "None",
                            "Toggle Mute", "Remove Clip Slot", "Record Ignoring State", "Play", "Overdub", "Stop/Play Toggle",
                            "Exclusive Record Quantized", "Exclusive Record Immediate" };
    for (int code = 0; code < 16; ++code)
        EXPECT_STREQ (PedalMessage::commandName (code), names[code]);
    // Codes on either side of 0 to 15 give a null name, not an empty string.
    EXPECT_EQ (PedalMessage::commandName (16), nullptr);
    EXPECT_EQ (PedalMessage::commandName (-1), nullptr);

    // Keys are equal when both fields are.
    PedalSlotMap map;
    // The key is the pair (looper number, kind): the same number with another kind is a second
    // entry, and writing the same pair again replaces the slot. That leaves 2 entries, with
    // LoopState at 6.
    map[{ 3, SlotKind::LoopState }] = 5;
    map[{ 3, SlotKind::Mute }] = 9;
    map[{ 3, SlotKind::LoopState }] = 6;
    EXPECT_EQ (map.size(), 2u);
    EXPECT_EQ (map.at ({ 3, SlotKind::LoopState }), 6);
}
