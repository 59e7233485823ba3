/*
 * Gives the enumerators of the looper's action, source and state types their names for log lines.
 */
#include "processor/LooperTypes.h"

const char* toString (ActionID id) noexcept
{
    // The table is indexed by the enumerator's value, so its order must match the ActionID
    // declaration.
    static constexpr const char* names[numActions] {
        "Record", "RecordMaster", "Play", "Overdub", "Stop", "FadeToStop", "Clear", "FadeToClear", "Undo", "Redo",
        "DoubleLoop", "HalfLoop", "ScrambleLoop", "ReverseOn", "ReverseOff", "MuteOn", "MuteOff", "ToggleMute",
        "Solo", "Unsolo", "NonExclusiveSolo", "NonExclusiveUnsolo", "ToggleSolo", "NonExclusiveToggleSolo"
    };
    const auto index = static_cast<int> (id);
    // A value outside 0 to numActions - 1 gives an empty string instead of reading past the table.
    return index >= 0 && index < numActions ? names[index] : "";
}

const char* toString (ActionSource source) noexcept
{
    static constexpr const char* names[] { "GUIAction", "HardwareAction", "ParameterChange", "LooperNumberAction", "LooperGroupAction" };
    const auto index = static_cast<int> (source);
    return index >= 0 && index < (int) std::size (names) ? names[index] : "";
}

const char* toString (LooperState state) noexcept
{
    static constexpr const char* names[] { "Cleared", "Stopped", "Playing", "Recording", "Overdubbing" };
    const auto index = static_cast<int> (state);
    return index >= 0 && index < (int) std::size (names) ? names[index] : "";
}
