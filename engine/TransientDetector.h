#pragma once

#include "engine/ParameterHelpers.h"
#include "kit/LevelDetector.h"

#include <vector>

/**
    Finds note onsets in the input. Choice index 0 ("ON") means detection is on.

    The mono input's envelope is squared and differentiated; a second follower smooths the
    positive rise, which is compressed by a tenth root. An onset is where that compressed rise
    turns upward again while it is still below its value D samples before, is loud enough, and
    comes at least 150 ms after the previous onset. The state advances in every block, also
    while detection is switched off; only the result is withheld then.
*/
class TransientDetector
{
public:
    static constexpr const char* paramID = "transient_detection_param";

    /** detectionParam: the raw value of "transient_detection_param" (none counts as ON). */
    explicit TransientDetector (const std::atomic<float>* detectionParam = nullptr);

    static void addParameters (ParameterList& params);

    /** Message thread, while no block runs. */
    void prepare (double sampleRate, int blockSize);

    /** Audio thread: the index of the last onset in the block, or -1. Any block size and
        channel count; allocates nothing. */
    int process (const juce::AudioBuffer<float>& block) noexcept;

    int getDelay() const noexcept { return delaySamples; }
    int getHoldOff() const noexcept { return holdOff; }

    static constexpr float alpha = 0.1f;
    static constexpr float onsetThreshold = 0.25f;
    static constexpr int maxDelay = 256;

private:
    /** Runs the followers over the mono samples, writing each sample's rise after the last
        `delaySamples` rises of the previous run. */
    void followRise (const float* mono, int numSamples) noexcept;
    int findOnset (int numSamples, int firstIndex) noexcept;

    const std::atomic<float>* detectionParam = nullptr;
    kit::LevelFollower envelope, riseFollower;
    float previousSquared = 0.0f, previousDiff = 0.0f;
    int delaySamples = 1;
    float slopeThreshold = 8.0e-5f;
    int holdOff = 0, counter = 0;
    double sampleRate = 48000.0;
    std::vector<float> mono;
    // The rise before compression: delaySamples values of the previous run, then this run's.
    std::vector<float> rise;
};
