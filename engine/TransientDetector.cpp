/*
 * Finds onsets in a block of any channel count. prepare() sets the followers, the delay, the
 * thresholds and the hold-off from the sample rate. process() averages the channels into the mono
 * scratch one chunk at a time, and processMono() runs the per-sample state, which carries across
 * chunks and across calls. The onset index is withheld while detection is off.
 */
#include "engine/TransientDetector.h"

#include <cmath>

TransientDetector::TransientDetector (const std::atomic<float>* param) : detectionParam (param) {}

void TransientDetector::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Hit Detection", { "ON", "OFF" }, 0);
}

void TransientDetector::prepare (double newSampleRate, int blockSize)
{
    // A rate of zero or less falls back to 48 kHz.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    envelope.prepare (sampleRate, 1);
    envelope.setParameters (0.5f, 100.0f);
    riseFollower.prepare (sampleRate, 1);
    riseFollower.setParameters (2.0f, 20.0f);
    previousSquared = 0.0f;
    previousDiff = 0.0f;

    // 2 samples at 44.1 and 48 kHz. Below 20 kHz the formula gives 0, which the slope test
    // divides by: one sample is the shortest delay that keeps the test meaningful.
    delaySamples = juce::jlimit (1, 256, static_cast<int> (sampleRate * 5.0e-5));
    // Dividing by the delay cancels the test's division by d: the onset condition becomes (v - m)
    // / m >= 8e-5 for every delay.
    slopeThreshold = 8.0e-5f / static_cast<float> (delaySamples);
    holdOff = static_cast<int> (sampleRate * 0.15);
    // Starting the counter at the hold-off lets the very first onset fire without waiting 0.15 s.
    counter = holdOff;
    delayLine.prepare (sampleRate, 256, 1);
    delayLine.setDelay (delaySamples);
    previousCompressed = 0.0f;
    // At least one sample, so the chunk loop in process() always advances.
    monoScratch.setSize (1, juce::jmax (1, blockSize));
}

int TransientDetector::process (const juce::AudioBuffer<float>& block) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();
    const int chunk = monoScratch.getNumSamples();
    int result = -1;

    if (numChannels > 0)
    {
        // Blocks longer than prepared are taken in scratch-sized pieces: nothing grows here.
        const float gain = 1.0f / static_cast<float> (numChannels);
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = juce::jmin (chunk, numSamples - start);
            auto* mono = monoScratch.getWritePointer (0);
            juce::FloatVectorOperations::copy (mono, block.getReadPointer (0, start), n);
            for (int c = 1; c < numChannels; ++c)
                juce::FloatVectorOperations::add (mono, block.getReadPointer (c, start), n);
            juce::FloatVectorOperations::multiply (mono, gain, n);

            // Adding start keeps indices relative to the whole block; a later chunk's onset
            // overwrites an earlier one, so the last one wins.
            const int found = processMono (mono, n, start);
            if (found >= 0)
                result = found;
        }
    }

    // Choice index 0 is ON; any other value returns -1, even though the state has already
    // advanced.
    const bool on = detectionParam == nullptr || detectionParam->load (std::memory_order_relaxed) == 0.0f;
    return on ? result : -1;
}

int TransientDetector::processMono (const float* mono, int numSamples, int firstIndex) noexcept
{
    const auto sr = static_cast<float> (sampleRate);
    const auto d = static_cast<float> (delaySamples);
    int result = -1;

    for (int i = 0; i < numSamples; ++i)
    {
        const float e = envelope.processSample (std::abs (mono[i]), 0);
        const float x = e * e;
        // Differentiates the squared envelope per second, minus alpha of the previous difference.
        const float diff = (x - previousSquared) * (1.0f + alpha) * sr - alpha * previousDiff;
        previousSquared = x;
        previousDiff = diff;

        // The clamp keeps only rising energy; the scale divides by sr and alpha.
        const float g = juce::jmax (0.0f, riseFollower.processSample (diff * 0.5f / (sr * alpha), 0));
        // The tenth root compresses a wide range: g = 1e-10 gives m = 0.1, so the 0.25 threshold
        // needs g of about 9.5e-7.
        const float m = g > 0.0f ? std::pow (g, 0.1f) : 0.0f;

        delayLine.pushSample (0, m);
        const float v = delayLine.readSample (0);

        // Loud enough, still below the value delaySamples back by the relative margin, no longer
        // falling, and the hold-off is over.
        if (m >= onsetThreshold
            && (v - m) / d / juce::jmax (1.0e-9f, m) >= slopeThreshold
            && m >= previousCompressed
            && counter >= holdOff)
        {
            // Restarts the hold-off: the next onset can come only after holdOff more samples.
            counter = 0;
            result = firstIndex + i;
        }
        else if (counter < holdOff)
        {
            // Stops at the hold-off: a counter that kept growing would wrap after hours.
            ++counter;
        }

        previousCompressed = m;
    }
    return result;
}
