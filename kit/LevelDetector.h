#pragma once

#include <cstddef>
#include <vector>

namespace kit
{
/**
    One channel of an envelope follower as plain values, so that a per-sample loop can keep it
    in registers: y := y + c x (x - y), where c is the attack coefficient when the previous step
    rose (and for the first step) and the release coefficient otherwise.
*/
struct LevelFollower
{
    float attackCoeff = 1.0f, releaseCoeff = 1.0f;
    float y = 0.0f;
    bool rose = true;

    float process (float x) noexcept
    {
        const float c = rose ? attackCoeff : releaseCoeff;
        const float next = y + c * (x - y);
        rose = next > y;
        y = next;
        return next;
    }

    /** State back to 0; the next step uses the attack coefficient. */
    void reset() noexcept
    {
        y = 0.0f;
        rose = true;
    }
};

/**
    An envelope follower with separate attack and release times, one `LevelFollower` per
    channel. Each coefficient is 1 - exp(-1000 / (sampleRate x time in ms)).
*/
class LevelDetector
{
public:
    /** Sizes the state for numChannels and resets it (message thread). */
    void prepare (double sampleRate, int numChannels);

    /** Times in milliseconds; a time that is not positive follows the input at once. */
    void setParameters (float attackMs, float releaseMs) noexcept;

    /** State back to 0; the next step of every channel uses the attack coefficient. */
    void reset() noexcept;

    float processSample (float x, int channel) noexcept
    {
        if (channel < 0 || channel >= static_cast<int> (channels.size()))
            return 0.0f;
        return channels[static_cast<size_t> (channel)].process (x);
    }

    float getAttackCoefficient() const noexcept { return attackCoeff; }
    float getReleaseCoefficient() const noexcept { return releaseCoeff; }

    /** 1 - exp(-1000 / (sampleRate x timeMs)); 1 for a time or rate that is not positive. */
    static float coefficientFor (double sampleRate, double timeMs) noexcept;

    /** A single channel with these times at this rate, in its reset state. */
    static LevelFollower makeFollower (double sampleRate, float attackMs, float releaseMs) noexcept;

private:
    double sampleRate = 48000.0;
    float attackMs = 1.0f, releaseMs = 1.0f;
    float attackCoeff = 1.0f, releaseCoeff = 1.0f;
    std::vector<LevelFollower> channels;
};
} // namespace kit
