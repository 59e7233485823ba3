/*
 * Each channel keeps a ring of length slots in which pushSample first advances newest and then
 * writes there, and readSample looks delay slots behind newest.
 */
#include "kit/DelayLine.h"

#include <algorithm>

namespace kit
{
void DelayLine::prepare (double, int maxDelaySamples, int numChannels)
{
    // One slot more than the maximum delay, so that the oldest kept value and the newest coexist;
    // a maximum of 4 gives 5 slots.
    length = std::max (0, maxDelaySamples) + 1;
    channels.assign (static_cast<size_t> (std::max (1, numChannels)), {});
    for (auto& c : channels)
        c.data.assign (static_cast<size_t> (length), 0.0f);
    // The current delay is clamped again to the new length.
    setDelay (delay);
}

void DelayLine::setDelay (int delaySamples) noexcept
{
    delay = std::clamp (delaySamples, 0, length - 1);
}

void DelayLine::reset() noexcept
{
    for (auto& c : channels)
    {
        std::fill (c.data.begin(), c.data.end(), 0.0f);
        c.newest = 0;
    }
}

void DelayLine::pushSample (int channel, float x) noexcept
{
    if (channel < 0 || channel >= static_cast<int> (channels.size()))
        return;
    auto& c = channels[static_cast<size_t> (channel)];
    c.newest = (c.newest + 1) % length;
    c.data[static_cast<size_t> (c.newest)] = x;
}

float DelayLine::readSample (int channel) const noexcept
{
    if (channel < 0 || channel >= static_cast<int> (channels.size()))
        return 0.0f;
    const auto& c = channels[static_cast<size_t> (channel)];
    // Adding length keeps the remainder non-negative: with length 5, newest 1 and delay 3, it
    // reads slot (1 - 3 + 5) % 5 = 3.
    return c.data[static_cast<size_t> ((c.newest - delay + length) % length)];
}
} // namespace kit
