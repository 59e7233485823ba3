#pragma once

#include <juce_core/juce_core.h>

/** The 24 looper actions; the value is the action's index in every looper's table. */
enum class ActionID
{
    Record, RecordMaster, Play, Overdub, Stop, FadeToStop, Clear, FadeToClear, Undo, Redo,
    DoubleLoop, HalfLoop, ScrambleLoop, ReverseOn, ReverseOff, MuteOn, MuteOff, ToggleMute,
    Solo, Unsolo, NonExclusiveSolo, NonExclusiveUnsolo, ToggleSolo, NonExclusiveToggleSolo
};

static constexpr int numActions = 24;

/** Who asked for an action. */
enum class ActionSource
{
    GUIAction = 0,
    HardwareAction = 1,
    ParameterChange = 2,
    LooperNumberAction = 3,
    LooperGroupAction = 4
};

/** What the looper is doing, derived from the transport state and whether a loop exists. */
enum class LooperState
{
    Cleared = 0,
    Stopped = 1,
    Playing = 2,
    Recording = 3,
    Overdubbing = 4
};

/** Enumerator names, as printed in log lines. */
const char* toString (ActionID id) noexcept;
const char* toString (ActionSource source) noexcept;
const char* toString (LooperState state) noexcept;
