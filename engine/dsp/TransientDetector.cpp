#include "engine/dsp/TransientDetector.h"

#include <cmath>

namespace
{
/** The tenth root that the onset test compares; 0 for no rise. */
float compress (float rise) noexcept
{
    return rise > 0.0f ? std::pow (rise, 0.1f) : 0.0f;
}

// The tenth root rises monotonically, so most samples fail the onset test already on the
// rises: too quiet, not below the value D samples before by the slope threshold, or falling.
// Each bound keeps a margin of 1e-4 in the rise (1e-5 after the root) against the last bits of
// the root, so a sample rejected here would fail the exact test too; the rest take it exactly.
// Loud enough needs rise^0.1 >= 0.25, so rise >= 0.25^10 = 9.5367e-7.
constexpr float quietRise = 9.5367431640625e-7f * 0.9999f;
// The slope test needs (v - m) / m >= 8e-5, so v / m >= 1.00008: the rise D samples before at
// least 1.0008 times this one.
constexpr float slopeRatio = 1.0007f;
// m >= the previous m needs this rise at least the previous one.
constexpr float fallRatio = 0.9999f;
} // namespace

TransientDetector::TransientDetector (const std::atomic<float>* param) : detectionParam (param) {}

void TransientDetector::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Hit Detection", { "ON", "OFF" }, 0);
}

void TransientDetector::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    chain.prepare (sampleRate);

    // 2 samples at 44.1 and 48 kHz. Below 20 kHz the formula gives 0, which the slope test
    // divides by: one sample is the shortest delay that keeps the test meaningful.
    delaySamples = juce::jlimit (1, maxDelay, static_cast<int> (sampleRate * 5.0e-5));
    slopeThreshold = 8.0e-5f / static_cast<float> (delaySamples);
    holdOff = static_cast<int> (sampleRate * 0.15);
    counter = holdOff;

    const auto chunk = static_cast<size_t> (juce::jmax (1, blockSize));
    mono.assign (chunk, 0.0f);
    maxLead = static_cast<int> (sampleRate * maxAttackLead);
    preRoll = static_cast<int> (sampleRate * attackPreRoll);
    attackLead = 0;
    // A scan starts at most one run back from the newest sample.
    envelopeRing.assign (static_cast<size_t> (juce::nextPowerOfTwo (maxLead + static_cast<int> (chunk) + 2)), 0.0f);
    envelopeMask = static_cast<unsigned> (envelopeRing.size() - 1);
    envelopeWritten = 0;
    runEnvelope.assign (chunk, 0.0f);
    // Silence before the first sample: no rise.
    rise.assign (chunk + maxDelay, 0.0f);
}

int TransientDetector::process (const juce::AudioBuffer<float>& block) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();
    const int chunk = static_cast<int> (mono.size());
    int result = -1;

    if (numChannels > 0 && chunk > 0)
    {
        // Blocks longer than prepared are taken in scratch-sized pieces: nothing grows here.
        const float gain = 1.0f / static_cast<float> (numChannels);
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int n = juce::jmin (chunk, numSamples - start);
            const float* left = block.getReadPointer (0, start);
            const float* right = numChannels == 2 ? block.getReadPointer (1, start) : nullptr;
            if (numChannels > 2)
            {
                juce::FloatVectorOperations::copy (mono.data(), left, n);
                for (int c = 1; c < numChannels; ++c)
                    juce::FloatVectorOperations::add (mono.data(), block.getReadPointer (c, start), n);
                left = mono.data();
            }

            // This run's rises follow the last delaySamples of the previous run.
            chain.run (left, right, gain, rise.data() + delaySamples, n, runEnvelope.data());
            storeEnvelope (n);
            const int found = findOnset (n, start);
            if (found >= 0)
                result = found;
        }
    }

    const bool on = detectionParam == nullptr || detectionParam->load (std::memory_order_relaxed) == 0.0f;
    return on ? result : -1;
}

void TransientDetector::RiseChain::prepare (double rate) noexcept
{
    envelope = kit::LevelDetector::makeFollower (rate, 0.5f, 100.0f);
    follower = kit::LevelDetector::makeFollower (rate, 2.0f, 20.0f);
    previousSquared = 0.0f;
    previousDiff = 0.0f;
    sampleRate = static_cast<float> (rate);
}

namespace
{
/** The chain over one run. The mono mix is taken here, where it costs nothing: the loop waits
    on the followers' latency, not on arithmetic. Its operations and their order are those of a
    separate mix (the sum, then the gain), so every rise keeps its bits. */
template <bool stereo, bool keepEnvelope>
void runChain (TransientDetector::RiseChain& chain, const float* left, const float* right, float gain, float* out, int numSamples,
               float* envelope) noexcept
{
    // Locals, so that the state stays in registers for the whole run.
    constexpr float alpha = TransientDetector::alpha;
    const float sr = chain.sampleRate;
    auto env = chain.envelope;
    auto follower = chain.follower;
    float squared = chain.previousSquared, diff = chain.previousDiff;

    for (int i = 0; i < numSamples; ++i)
    {
        const float mono = stereo ? (left[i] + right[i]) * gain : left[i] * gain;
        const float e = env.process (std::abs (mono));
        if constexpr (keepEnvelope)
            envelope[i] = e;
        const float x = e * e;
        diff = (x - squared) * (1.0f + alpha) * sr - alpha * diff;
        squared = x;
        out[i] = juce::jmax (0.0f, follower.process (diff * 0.5f / (sr * alpha)));
    }

    chain.envelope = env;
    chain.follower = follower;
    chain.previousSquared = squared;
    chain.previousDiff = diff;
}
} // namespace

void TransientDetector::RiseChain::run (const float* left, const float* right, float gain, float* rise, int numSamples,
                                         float* envelope) noexcept
{
    if (envelope != nullptr)
    {
        if (right != nullptr)
            runChain<true, true> (*this, left, right, gain, rise, numSamples, envelope);
        else
            runChain<false, true> (*this, left, nullptr, gain, rise, numSamples, envelope);
    }
    else if (right != nullptr)
        runChain<true, false> (*this, left, right, gain, rise, numSamples, nullptr);
    else
        runChain<false, false> (*this, left, nullptr, gain, rise, numSamples, nullptr);
}

void TransientDetector::storeEnvelope (int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        envelopeRing[(envelopeWritten + static_cast<unsigned> (i)) & envelopeMask] = runEnvelope[static_cast<size_t> (i)];
    envelopeWritten += static_cast<unsigned> (numSamples);
}

int TransientDetector::findAttackLead (int envelopeIndex) const noexcept
{
    // envelopeIndex counts samples seen (mod 2^32); the ring holds the last maxLead + 1 and more.
    auto at = [this, envelopeIndex] (int back) {
        return envelopeRing[(static_cast<unsigned> (envelopeIndex) - static_cast<unsigned> (back)) & envelopeMask];
    };
    const int reach = juce::jmin (maxLead, static_cast<int> (juce::jmin<unsigned> (envelopeWritten, 0x7fffffff)) - 1);

    // The level the attack rose from and the level it rose to: the envelope's lowest and
    // highest values over the reach. The detection may come late, past the top of the rise.
    float base = at (0), top = base;
    for (int back = 1; back <= reach; ++back)
    {
        base = juce::jmin (base, at (back));
        top = juce::jmax (top, at (back));
    }

    // The attack begins where the envelope last stood at that level (with room for the ripple
    // of a tone under it), or 2 % of the way up to the top.
    const float level = juce::jmax (1.25f * base, base + 0.02f * (top - base));
    int back = 0;
    while (back < reach && at (back) > level)
        ++back;
    return juce::jmin (maxLead, back + preRoll);
}

int TransientDetector::findOnset (int numSamples, int firstIndex) noexcept
{
    const auto d = static_cast<float> (delaySamples);
    // now[i] is this run's sample i; now[i - delaySamples] the one D samples before it.
    const float* now = rise.data() + delaySamples;
    int result = -1;

    for (int i = 0; i < numSamples; ++i)
    {
        if (counter < holdOff)
        {
            // Inside the hold-off nothing can be an onset: skip to its end. The counter stops
            // at the hold-off: one that kept growing would wrap after hours.
            const int skip = juce::jmin (holdOff - counter, numSamples - i);
            counter += skip;
            i += skip - 1;
            continue;
        }

        const float g = now[i], delayed = now[i - delaySamples], previous = now[i - 1];
        if (g < quietRise || delayed < g * slopeRatio || g < previous * fallRatio)
            continue;

        const float m = compress (g), v = compress (delayed);
        if (m >= onsetThreshold
            && (v - m) / d / juce::jmax (1.0e-9f, m) >= slopeThreshold
            && m >= compress (previous))
        {
            counter = 0;
            result = firstIndex + i;
            // The envelope ring already holds this run: its sample i is numSamples - i back.
            attackLead = findAttackLead (static_cast<int> (envelopeWritten - static_cast<unsigned> (numSamples - i)));
        }
    }

    // The next run's history: the last delaySamples rises, which may reach into this run's
    // own history when the run is shorter than the delay.
    std::memmove (rise.data(), rise.data() + numSamples, static_cast<size_t> (delaySamples) * sizeof (float));
    return result;
}
