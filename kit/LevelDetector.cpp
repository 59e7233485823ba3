#include "kit/LevelDetector.h"

#include <cmath>

namespace kit
{
float LevelDetector::coefficientFor (double sampleRate, double timeMs) noexcept
{
    if (! (sampleRate > 0.0) || ! (timeMs > 0.0))
        return 1.0f;
    return static_cast<float> (1.0 - std::exp (-1000.0 / (sampleRate * timeMs)));
}

void LevelDetector::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    state.assign (static_cast<size_t> (numChannels > 0 ? numChannels : 1), {});
    setParameters (attackMs, releaseMs);
}

void LevelDetector::setParameters (float newAttackMs, float newReleaseMs) noexcept
{
    attackMs = newAttackMs;
    releaseMs = newReleaseMs;
    attackCoeff = coefficientFor (sampleRate, attackMs);
    releaseCoeff = coefficientFor (sampleRate, releaseMs);
}

void LevelDetector::reset() noexcept
{
    for (auto& s : state)
        s = {};
}

float LevelDetector::processSample (float x, int channel) noexcept
{
    if (channel < 0 || channel >= static_cast<int> (state.size()))
        return 0.0f;

    auto& s = state[static_cast<size_t> (channel)];
    const float c = s.rose ? attackCoeff : releaseCoeff;
    const float y = s.y + c * (x - s.y);
    s.rose = y > s.y;
    s.y = y;
    return y;
}
} // namespace kit
