/*
 * Turns attack and release times into one-pole coefficients for the current sample rate and copies
 * them into every channel's follower; prepare resizes the channels, then reapplies the stored
 * times at the new rate.
 */
#include "kit/LevelDetector.h"

#include <cmath>

namespace kit
{
float LevelDetector::coefficientFor (double sampleRate, double timeMs) noexcept
{
    // The negated comparisons also catch NaN; a coefficient of 1 makes the follower jump straight
    // to the input.
    if (! (sampleRate > 0.0) || ! (timeMs > 0.0))
        return 1.0f;
    // At 48000 Hz and 1 ms: 1 - exp(-0.0208) ≈ 0.0206.
    return static_cast<float> (1.0 - std::exp (-1000.0 / (sampleRate * timeMs)));
}

LevelFollower LevelDetector::makeFollower (double sampleRate, float attackMs, float releaseMs) noexcept
{
    LevelFollower follower;
    follower.attackCoeff = coefficientFor (sampleRate, attackMs);
    follower.releaseCoeff = coefficientFor (sampleRate, releaseMs);
    return follower;
}

void LevelDetector::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    // A channel count of zero or less still gets one channel, and each channel starts in its reset
    // state.
    channels.assign (static_cast<size_t> (numChannels > 0 ? numChannels : 1), {});
    setParameters (attackMs, releaseMs);
}

void LevelDetector::setParameters (float newAttackMs, float newReleaseMs) noexcept
{
    attackMs = newAttackMs;
    releaseMs = newReleaseMs;
    attackCoeff = coefficientFor (sampleRate, attackMs);
    releaseCoeff = coefficientFor (sampleRate, releaseMs);
    for (auto& c : channels)
    {
        c.attackCoeff = attackCoeff;
        c.releaseCoeff = releaseCoeff;
    }
}

void LevelDetector::reset() noexcept
{
    for (auto& c : channels)
        c.reset();
}
} // namespace kit
