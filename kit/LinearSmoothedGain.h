#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kit
{
/** A gain that ramps linearly, sample by sample, to its target over a fixed time. */
class LinearSmoothedGain
{
public:
    void prepare (double sampleRate, double rampSeconds)
    {
        value.reset (sampleRate, rampSeconds);
        value.setCurrentAndTargetValue (value.getTargetValue());
    }

    void setTarget (float target) noexcept { value.setTargetValue (target); }
    void setImmediately (float target) noexcept { value.setCurrentAndTargetValue (target); }
    float getNext() noexcept { return value.getNextValue(); }
    float getCurrent() const noexcept { return value.getCurrentValue(); }
    float getTarget() const noexcept { return value.getTargetValue(); }
    bool isRamping() const noexcept { return value.isSmoothing(); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> value { 1.0f };
};
} // namespace kit
