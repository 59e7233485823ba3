#pragma once

#include "processor/LooperTypes.h"

#include <cstddef>
#include <functional>
#include <unordered_map>

/** What a pedal slot shows of a looper. */
enum class SlotKind
{
    LoopState = 0,
    Mute = 1,
    Solo = 2
};

/** A looper number (1 to 49; 0 is "None") and what of it a slot shows. */
struct SlotKey
{
    int looperNumber = 0;
    SlotKind kind = SlotKind::LoopState;

    bool operator== (const SlotKey& other) const noexcept { return looperNumber == other.looperNumber && kind == other.kind; }
    bool operator!= (const SlotKey& other) const noexcept { return ! operator== (other); }

    struct Hash
    {
        size_t operator() (const SlotKey& key) const noexcept { return std::hash<int>() (key.looperNumber * 3 + (int) key.kind); }
    };
};

/**
    One pedal's slot numbers: which slot shows which looper number's loop state, mute or solo.
    The pedal decides this itself and tells us with its slot requests; a key that is not here is
    not shown by that pedal. A slot number may be used by more than one key: the map does not
    check.
*/
using PedalSlotMap = std::unordered_map<SlotKey, int, SlotKey::Hash>;

/** The kind of slot an action's messages are about. */
constexpr SlotKind slotKindForAction (ActionID id) noexcept
{
    switch (id)
    {
        case ActionID::MuteOn:
        case ActionID::MuteOff:
            return SlotKind::Mute;
        case ActionID::Solo:
        case ActionID::Unsolo:
        case ActionID::NonExclusiveSolo:
        case ActionID::NonExclusiveUnsolo:
            return SlotKind::Solo;
        default:
            return SlotKind::LoopState;
    }
}
