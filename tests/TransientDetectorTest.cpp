/*
 * Checks the two kit building blocks (a one-pole level follower and a delay line) by exact
 * arithmetic, then the transient detector: its delay and hold-off at several rates, which onsets
 * it reports over blocks of different sizes, its silence on silence and on a single click, its
 * behaviour while switched off, allocation-free processing, and how far its attack lead reaches
 * back. Signals are seeded noise, either the decaying bursts of burstSignal or hits with a
 * raised-cosine rise built inline. Every detector is prepared with a rate and a block size before
 * it processes, and blocks longer than that size are still fed to it.
 */
#include <gtest/gtest.h>

#include "engine/dsp/TransientDetector.h"
#include "OnsetTestHelpers.h"
#include "kit/DelayLine.h"
#include "kit/LevelDetector.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <cmath>

TEST (LevelDetector, followsWithAttackAfterARiseAndReleaseOtherwise)
{
    constexpr double sr = 48000.0;
    kit::LevelDetector detector;
    detector.prepare (sr, 1);
    // Times are in milliseconds: each coefficient is 1 - exp(-1000 / (rate * ms)). At 48 kHz the
    // 0.5 ms attack spans 24 samples, so a ≈ 1 - exp(-1/24) ≈ 0.0408, and the 100 ms release gives
    // r ≈ 0.000208.
    detector.setParameters (0.5f, 100.0f);

    const float a = kit::LevelDetector::coefficientFor (sr, 0.5);
    const float r = kit::LevelDetector::coefficientFor (sr, 100.0);
    EXPECT_NEAR (a, 1.0 - std::exp (-1000.0 / (sr * 0.5)), 1e-7);
    EXPECT_NEAR (r, 1.0 - std::exp (-1000.0 / (sr * 100.0)), 1e-9);

    // The first step uses the attack coefficient; a step that does not rise (silence) makes
    // the next one use the release coefficient; a rise switches back to attack.
    float y = detector.processSample (1.0f, 0);
    // From a zero state each step moves by coefficient times (input - level), so the first step
    // gives 0 + a * (1 - 0) = a.
    EXPECT_FLOAT_EQ (y, a);
    float expected = a + a * (1.0f - a);
    EXPECT_FLOAT_EQ (detector.processSample (1.0f, 0), expected);
    const float fall = expected + a * (0.0f - expected); // previous step rose: still attack
    // The choice of coefficient follows the previous step, not the current input, so this falling
    // step still uses a.
    EXPECT_FLOAT_EQ (detector.processSample (0.0f, 0), fall);
    EXPECT_FLOAT_EQ (detector.processSample (0.0f, 0), fall + r * (0.0f - fall));

    detector.reset();
    // Reset returns the level to zero, so a zero input leaves it at zero; that flat step counts as
    // not rising.
    EXPECT_FLOAT_EQ (detector.processSample (0.0f, 0), 0.0f);
    // The step before did not rise, so this rise is taken with r, even though the input went up.
    EXPECT_FLOAT_EQ (detector.processSample (1.0f, 0), r); // after a flat step: release
}

TEST (DelayLine, readsTheValuePushedDelaySamplesBeforeTheNewest)
{
    // The delays include 0 (the newest sample itself) and 256, the longest delay the line was
    // prepared for.
    for (const int delay : { 0, 1, 2, 5, 256 })
    {
        kit::DelayLine line;
        line.prepare (48000.0, 256, 1);
        line.setDelay (delay);
        // 600 pushes go more than twice past the longest delay, so reads keep going long after the
        // line has filled.
        for (int i = 1; i <= 600; ++i)
        {
            line.pushSample (0, static_cast<float> (i));
            // Push i writes the value i, so the sample read at delay d is i - d. Until d samples
            // have been pushed the read meets the prepared line's initial zeros.
            const float expected = i - delay >= 1 ? static_cast<float> (i - delay) : 0.0f;
            ASSERT_EQ (line.readSample (0), expected) << "delay " << delay << " push " << i;
        }
    }

    kit::DelayLine line;
    line.prepare (48000.0, 8, 1);
    // A delay beyond the prepared maximum is clamped to that maximum, 8 here.
    line.setDelay (100);
    EXPECT_EQ (line.getDelay(), 8);
}

namespace
{
using common::rate;

/** Silence with decaying noise bursts (peak 0.5, 20 ms) starting at the given samples. */
juce::AudioBuffer<float> burstSignal (std::initializer_list<int> starts, int length)
{
    juce::AudioBuffer<float> signal (2, length);
    signal.clear();
    // The linear congruential generator starts from a fixed seed, so every run gets the same noise
    // and the same bursts.
    juce::uint32 state = 12345u; // a fixed noise: the same bursts in every run
    const int burstLength = static_cast<int> (rate * 0.02);
    for (const int start : starts)
        for (int i = 0; i < burstLength && start + i < length; ++i)
        {
            // The envelope falls from 0.5 to 0.5 * exp(-5), about 0.0034, over the burst's length.
            const float decay = 0.5f * std::exp (-5.0f * static_cast<float> (i) / static_cast<float> (burstLength));
            state = state * 1664525u + 1013904223u;
            // The top 24 bits give 0 to 16777215; dividing by 2^23 and subtracting 1 maps them to
            // [-1, 1).
            const float noise = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
            const float x = decay * noise;
            signal.setSample (0, start + i, x);
            signal.setSample (1, start + i, x);
        }
    return signal;
}

} // namespace

TEST (TransientDetector, delayAndHoldOffFollowTheRate)
{
    struct Case
    {
        double rate;
        int delay, holdOff;
    };
    // The hold-off is 150 ms at each rate, for example 0.15 * 44100 = 6615 samples. The delay
    // grows with the rate, from 1 sample at 8 kHz to 4 at 96 kHz.
    for (const auto& c : { Case { 44100.0, 2, 6615 }, Case { 48000.0, 2, 7200 }, Case { 96000.0, 4, 14400 }, Case { 8000.0, 1, 1200 } })
    {
        TransientDetector detector;
        detector.prepare (c.rate, 512);
        EXPECT_EQ (detector.getDelay(), c.delay) << c.rate;
        EXPECT_EQ (detector.getHoldOff(), c.holdOff) << c.rate;
    }
}

// Bursts at 200 ms, 300 ms (inside the 150 ms hold-off) and 500 ms after silence.
TEST (TransientDetector, findsABurstOnsetIgnoresOneInsideTheHoldOffAndFindsTheNext)
{
    const int first = static_cast<int> (rate * 0.2);
    const int second = first + static_cast<int> (rate * 0.1);
    const int third = first + static_cast<int> (rate * 0.3);
    const auto signal = burstSignal ({ first, second, third }, static_cast<int> (rate * 0.7));

    // 512 matches the prepared size, 64 is shorter, and 4096 is longer.
    for (const int blockSize : { 64, 512, 4096 })
    {
        TransientDetector detector;
        detector.prepare (rate, 512); // 4096 is longer than prepared: handled in pieces
        const auto found = onsetsInBlocks (detector, signal, blockSize);
        ASSERT_EQ (found.size(), 2u) << "block " << blockSize;
        EXPECT_GE (found[0], first);
        EXPECT_LT (found[0], first + 48) << "within the first millisecond";
        EXPECT_GE (found[1], third);
        EXPECT_LT (found[1], third + 48);
    }
}

TEST (TransientDetector, aSingleClickOrSilenceGivesNoOnset)
{
    juce::AudioBuffer<float> signal (2, 48000);
    signal.clear();
    TransientDetector detector;
    detector.prepare (rate, 512);
    // The same detector runs the click afterwards, so it starts from the state the silence left.
    EXPECT_TRUE (onsetsInBlocks (detector, signal, 512).empty());

    signal.setSample (0, 10000, 1.0f);
    signal.setSample (1, 10000, 1.0f);
    EXPECT_TRUE (onsetsInBlocks (detector, signal, 512).empty());
}

TEST (TransientDetector, switchedOffReportsNothingButKeepsItsState)
{
    const int first = 9600, second = first + 4800;
    const auto signal = burstSignal ({ first, second }, 24000);
    // With the parameter at 1 the detector is off; 0 turns it on.
    std::atomic<float> param { 1.0f }; // OFF
    TransientDetector detector (&param);
    detector.prepare (rate, 512);

    // These buffers point into the signal's own channels instead of copying them. The const_cast
    // is there only because the constructor takes non-const pointers. The head ends 512 samples
    // after the first burst begins.
    juce::AudioBuffer<float> head (const_cast<float**> (signal.getArrayOfReadPointers()), 2, 0, first + 512);
    EXPECT_EQ (detector.process (head), -1);

    // Switched on inside the hold-off of the burst it did see: still nothing.
    param = 0.0f;
    // The tail starts where the head ended, so the second burst, 4800 samples after the first,
    // reaches a detector that kept its hold-off timing while it was off.
    juce::AudioBuffer<float> tail (const_cast<float**> (signal.getArrayOfReadPointers()), 2, first + 512, 24000 - first - 512);
    EXPECT_EQ (detector.process (tail), -1);
}

TEST (TransientDetector, processingAllocatesNothing)
{
    const auto signal = burstSignal ({ 9600 }, 48000);
    TransientDetector detector;
    detector.prepare (rate, 256);
    AllocationCounter counter;
    int found = -1;
    // With 48000 samples the last block holds only 48000 - 46 * 1024 = 896 of them.
    for (int start = 0; start < signal.getNumSamples(); start += 1024) // longer than prepared
    {
        const int length = juce::jmin (1024, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (const_cast<float**> (signal.getArrayOfReadPointers()), 2, start, length);
        // A block with no onset returns -1, so the maximum keeps any onset that was found.
        found = juce::jmax (found, detector.process (block));
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GE (found, 0);
}

// Rises of 0 to 10 ms (noise with a raised-cosine rise, then a decay), after silence and after
// the tail of a hit 300 ms earlier, at 44.1, 48 and 96 kHz, in blocks of 37 and 512: the
// detector reports each some way into its rise, and the onset less its attack lead lies at most
// 3 ms before the true onset and never after it.
TEST (TransientDetector, theAttackLeadReachesBackToWhereTheRiseBegan)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double riseMs : { 0.0, 2.0, 5.0, 10.0 })
            for (const bool afterATail : { false, true })
                for (const int blockSize : { 37, 512 })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, rise " << riseMs << " ms" << (afterATail ? " after a tail" : "") << ", blocks of " << blockSize);
                    // The hit falls half a second into a one-second signal.
                    const int length = (int) rate, onset = (int) (0.5 * rate);
                    juce::AudioBuffer<float> signal (2, length);
                    signal.clear();
                    juce::Random random (7);
                    auto addHit = [&] (int start, float peak) {
                        // The rise length in samples: for example, 5 ms at 48 kHz is 240. When
                        // riseMs is 0 the raised-cosine branch is never taken, and the hit starts
                        // at full level.
                        const double rise = riseMs * 0.001 * rate;
                        for (int k = 0; start + k < length; ++k)
                        {
                            const double env = k < rise ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * k / rise)
                                                        : std::exp (-(k - rise) / (0.05 * rate));
                            const float x = peak * (float) env * (random.nextFloat() * 2.0f - 1.0f);
                            signal.addSample (0, start + k, x);
                            signal.addSample (1, start + k, x);
                        }
                    };
                    if (afterATail)
                        addHit (onset - (int) (0.3 * rate), 0.5f);
                    addHit (onset, 0.6f);

                    TransientDetector detector;
                    detector.prepare (rate, 512);
                    int found = -1, lead = 0;
                    for (int start = 0; start < length; start += blockSize)
                    {
                        const int n = juce::jmin (blockSize, length - start);
                        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);
                        const int r = detector.process (block);
                        // Only the first report at or after the true onset counts, so a report for
                        // the earlier hit is ignored.
                        if (r >= 0 && start + r >= onset && found < 0)
                        {
                            found = start + r;
                            // The lead is read right after the process call that made the report.
                            lead = detector.getAttackLead();
                        }
                    }
                    ASSERT_GE (found, onset) << "no onset reported for the hit";
                    EXPECT_LE (found - lead, onset) << (found - lead - onset) << " samples after the true onset";
                    // Together with the check above, this keeps found - lead inside [onset - 3 ms,
                    // onset]; at 48 kHz that is 144 samples wide.
                    EXPECT_GE (found - lead, onset - (int) (0.003 * rate)) << (onset - found + lead) << " samples before it";
                }
}
