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

    /** How many samples before the last reported onset its attack began: the detector decides
        some way into a rise (up to tens of ms into a slow one), so a start at the onset itself
        would cut the attack. Found on the envelope, back from the onset to where it left the
        level it rose from, plus a little pre-roll; at most maxAttackLead seconds. */
    int getAttackLead() const noexcept { return attackLead; }

    int getDelay() const noexcept { return delaySamples; }
    int getHoldOff() const noexcept { return holdOff; }

    static constexpr float alpha = 0.1f;
    static constexpr float onsetThreshold = 0.25f;
    static constexpr int maxDelay = 256;
    static constexpr double maxAttackLead = 0.05;   // seconds
    static constexpr double attackPreRoll = 0.002;  // seconds kept ahead of the attack's start

    /**
        The serial part of the detection, sample by sample: the envelope follower, the
        differentiator of the squared envelope and the follower of its rise. Each step needs the
        one before, so this chain's latency bounds the detector's speed; its state is plain
        values that a run keeps in registers.
    */
    struct RiseChain
    {
        kit::LevelFollower envelope, follower;
        float previousSquared = 0.0f, previousDiff = 0.0f;
        float sampleRate = 48000.0f;

        /** Both followers at their times for this rate, all state 0. */
        void prepare (double sampleRate) noexcept;

        /** rise[i] := the rise (before compression, never below 0) at the mono sample
            (left[i] + right[i]) x gain; with no right channel, left[i] x gain. The envelope
            behind it goes to envelope[i] when one is given. */
        void run (const float* left, const float* right, float gain, float* rise, int numSamples, float* envelope = nullptr) noexcept;
    };

private:
    int findOnset (int numSamples, int firstIndex) noexcept;
    void storeEnvelope (int numSamples) noexcept;
    int findAttackLead (int envelopeIndex) const noexcept;

    const std::atomic<float>* detectionParam = nullptr;
    RiseChain chain;
    int delaySamples = 1;
    float slopeThreshold = 8.0e-5f;
    int holdOff = 0, counter = 0;
    double sampleRate = 48000.0;
    // The mono mix of blocks with more than two channels; two are mixed inside the chain.
    std::vector<float> mono;
    // The rise before compression: delaySamples values of the previous run, then this run's.
    std::vector<float> rise;
    // The envelope of the last maxAttackLead seconds and more, a power-of-two ring indexed by
    // the count of samples seen; this run's envelope before it goes in.
    std::vector<float> envelopeRing, runEnvelope;
    unsigned envelopeMask = 0, envelopeWritten = 0;
    int maxLead = 0, preRoll = 0, attackLead = 0;
};
