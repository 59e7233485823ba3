#pragma once

#include <vector>

namespace kit
{
/**
    An envelope follower with separate attack and release times.

    Per sample and channel: y := y + c x (x - y), where c is the attack coefficient when the
    channel's previous step rose (and for its first step) and the release coefficient otherwise.
    Each coefficient is 1 - exp(-1000 / (sampleRate x time in ms)).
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

    float processSample (float x, int channel) noexcept;

    float getAttackCoefficient() const noexcept { return attackCoeff; }
    float getReleaseCoefficient() const noexcept { return releaseCoeff; }

    /** 1 - exp(-1000 / (sampleRate x timeMs)); 1 for a time or rate that is not positive. */
    static float coefficientFor (double sampleRate, double timeMs) noexcept;

private:
    struct ChannelState
    {
        float y = 0.0f;
        bool rose = true;
    };

    double sampleRate = 48000.0;
    float attackMs = 1.0f, releaseMs = 1.0f;
    float attackCoeff = 1.0f, releaseCoeff = 1.0f;
    std::vector<ChannelState> state;
};
} // namespace kit
