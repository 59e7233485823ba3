#pragma once

#include <vector>

/**
    Finds the beginnings of sharp attacks (drum hits, plucks, clicks) in a whole recording, for
    work that can look ahead: the time-stretcher's caller keeps attacks out of the spectral
    path. The recording is taken as a cycle: the audio before its first sample is its end.

    An attack is a 1 ms frame whose energy (all channels) jumps to at least attackRise times the
    mean of the 20 ms before it, no quieter than quietLevel below the loudest frame; attacks
    closer than minimumSpacing seconds to a kept one are dropped. The position returned is the
    first sample of the rise: the first one whose level stands clearly above what came before.

    Allocates; not for the audio thread.
*/
namespace AttackFinder
{
constexpr float attackRise = 10.0f;     // energy: 10 dB in one frame over the 20 ms before
constexpr float quietLevel = 1.0e-5f;   // energy: 50 dB below the loudest frame
constexpr double minimumSpacing = 0.12; // seconds

/** The attacks' first samples, ascending, in [0, length). */
std::vector<int> find (const float* const* channels, int numChannels, int length, double sampleRate);
} // namespace AttackFinder
