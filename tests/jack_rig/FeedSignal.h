#pragma once

#include <cstdint>

/**
    The signal the rig feeds into the looper: white noise that is a pure function of the
    channel and the rig's frame counter, so any later analysis can regenerate exactly what was
    played at any frame. Every sample is a multiple of 1/8192 below 0.25 in magnitude: sums of
    a few of them are exact in single precision, so an input passed through unchanged is
    recognised bit for bit.
*/
namespace FeedSignal
{
inline float sample (int channel, std::int64_t frame)
{
    // splitmix64 of the (frame, channel) pair
    auto z = (std::uint64_t) frame * 2u + (std::uint64_t) channel + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    const auto step = (int) (z >> 52) - 2048; // -2048 .. 2047
    return (float) step / 8192.0f;
}

constexpr int numChannels = 2;
} // namespace FeedSignal
