#pragma once

/** The transport's state; recording over an existing loop is overdubbing. */
enum class TransportState
{
    Playing = 0,
    Stopped = 1,
    Recording = 2
};

/** Playback direction; a pending change still plays in the old direction until it settles. */
enum class ReverseState
{
    Backward = 0,
    BackwardPending = 1,
    Forward = 2,
    ForwardPending = 3
};
