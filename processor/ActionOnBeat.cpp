#include "processor/ActionOnBeat.h"

#include <cmath>
#include <limits>

ActionOnBeat::ActionOnBeat()
{
    startTimer (timerIntervalMs);
}

ActionOnBeat::~ActionOnBeat()
{
    stopTimer();
}

int ActionOnBeat::beatOf (double ppq) noexcept
{
    // Converting an out-of-range double to int is undefined: test the range first.
    const auto beat = std::floor (ppq);
    constexpr auto lowest = std::numeric_limits<int>::lowest();
    if (! (beat >= (double) lowest && beat <= (double) std::numeric_limits<int>::max()))
        return lowest;
    return (int) beat;
}

int ActionOnBeat::beatInBar (int beat, int n) noexcept
{
    jassert (n >= 1);
    // In 64 bits: beat + n - 1 overflows an int near the top of the range.
    const auto wide = (long long) beat + n - 1;
    return (int) (wide % n) + 1;
}

void ActionOnBeat::setPosition (const juce::AudioPlayHead::CurrentPositionInfo& position) noexcept
{
    // A position that is not a number says nothing about the beat: keep the last one.
    if (std::isnan (position.ppqPosition))
        return;

    const int beat = beatOf (position.ppqPosition);
    // A host may report a meter of 0 or less; the bar arithmetic divides by it.
    numerator.store (position.timeSigNumerator >= 1 ? position.timeSigNumerator : 4);

    // The beat is stored before the flag: a tick that sees the flag also sees this beat.
    const bool forward = lastBeat.load() < beat;
    lastBeat.store (beat);
    if (forward)
        newBeat.store (true, std::memory_order_release);
}

void ActionOnBeat::addListener (Listener* listener)
{
    listeners.add (listener);
}

void ActionOnBeat::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ActionOnBeat::timerCallback()
{
    if (! newBeat.exchange (false, std::memory_order_acquire))
        return;

    const int bar = beatInBar (lastBeat.load(), numerator.load());
    listeners.call ([bar] (Listener& l) { l.onBeat (bar); });
}
