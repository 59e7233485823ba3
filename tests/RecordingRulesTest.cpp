/*
 * Tests three recording rules, each driven by a table of cases: the look-back window in samples
 * for a grid division, tempo and sample rate; the tempo taken from a loop's length; and the start
 * correction, which rotates a two-channel layer. Out-of-range tempos, lengths and offsets fall
 * back to fixed results. The correction tests also check that an offset is used up by one apply,
 * and that applying allocates nothing once the scratch has been sized.
 */
#include <gtest/gtest.h>

#include "engine/LookBackWindow.h"
#include "engine/LoopStartCorrection.h"
#include "engine/RecordingFinisher.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <limits>

TEST (RecordingRules, lookBackWindowIsFiftyMsForShortDivisionsElseHalfABeatCappedAt200Ms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        int division;
        double bpm, rate;
        int samples;
    };
    // Short divisions give 50 ms, for example 0.05 × 44100 = 2205. Longer ones give half a beat,
    // so qDiv4 at 200 BPM is 0.3 s / 2 × 48000 = 7200. A zero rate gives zero samples.
    const Case cases[] {
        { QuantizeGrid::qDiv16, 120.0, 48000.0, 2400 },
        { QuantizeGrid::qDiv8, 60.0, 48000.0, 2400 },
        { QuantizeGrid::qDiv8, 200.0, 44100.0, 2205 },
        { QuantizeGrid::qDiv4, 120.0, 48000.0, 9600 },  // 250 ms capped at 200
        { QuantizeGrid::qDiv4, 200.0, 48000.0, 7200 },  // 150 ms
        { QuantizeGrid::qDiv4, 150.0, 48000.0, 9600 },  // exactly 200 ms
        { QuantizeGrid::Whole1_BAR, 180.0, 44100.0, 7350 }, // 166.67 ms
        { QuantizeGrid::FREE, 240.0, 96000.0, 12000 },  // 125 ms
        { QuantizeGrid::qDiv2, 300.0, 44100.0, 4410 },  // 100 ms
        { QuantizeGrid::qDiv4, 0.0, 48000.0, 9600 },    // unusable tempos count as 120
        { QuantizeGrid::qDiv4, -90.0, 48000.0, 9600 },
        { QuantizeGrid::qDiv4, nan, 48000.0, 9600 },
        { QuantizeGrid::qDiv4, inf, 48000.0, 9600 },
        { QuantizeGrid::qDiv4, 120.0, 0.0, 0 },
    };
    // The streamed text names the failing case, since every case runs through the same assertion.
    for (const auto& c : cases)
        EXPECT_EQ (lookBackWindowSamples (c.division, c.bpm, c.rate), c.samples)
            << "division " << c.division << " bpm " << c.bpm << " rate " << c.rate;
}

TEST (RecordingRules, masterTempoIsOneBarOfTheLoopFoldedIntoSixtyTo130)
{
    // One bar is read as four beats, so the tempo starts at 240 / seconds and is halved or doubled
    // into range. For example, 1.5 s gives 160, which is halved to 80.
    const struct
    {
        double seconds, bpm;
    } cases[] {
        { 2.0, 120.0 }, { 1.5, 80.0 }, { 5.0, 96.0 }, { 0.5, 120.0 },
        { 4.0, 60.0 },    // exactly 60: not doubled
        { 1.875, 128.0 },
        { 1.0, 120.0 },   // 240 -> 120
        { 3.0, 80.0 },
        { 10.0, 96.0 },   // 24 -> 48 -> 96
        { 1.0e-3, 117.1875 }, // 240000 halved eleven times
        { 1000.0, 61.44 }, // 0.24 doubled eight times
        { 0.0, 120.0 }, { -2.0, 120.0 }, { 1.0e-320, 120.0 },
        { std::numeric_limits<double>::quiet_NaN(), 120.0 },
        { std::numeric_limits<double>::infinity(), 120.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tempoFromLoopLength (c.seconds), c.bpm, 1e-9) << c.seconds << " s";
}

namespace
{
/** A two-channel layer holding 1..n on the left and -(1..n) on the right. */
juce::AudioBuffer<float> countingLayer (int n)
{
    juce::AudioBuffer<float> layer (2, n);
    for (int i = 0; i < n; ++i)
    {
        layer.setSample (0, i, static_cast<float> (i + 1));
        layer.setSample (1, i, -static_cast<float> (i + 1));
    }
    return layer;
}

std::vector<float> channel (const juce::AudioBuffer<float>& b, int c)
{
    // Copying a channel into a vector lets a whole channel be compared with one EXPECT_EQ.
    return { b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples() };
}
} // namespace

TEST (RecordingRules, startCorrectionRotatesLeftForNegativeRightForPositiveAndIgnoresTooLarge)
{
    const struct
    {
        int offset, returned;
        std::vector<float> left;
    } cases[] {
        { -3, -3, { 4, 5, 6, 1, 2, 3 } },  // [a b c d e f] -> [d e f a b c]
        { 2, 2, { 5, 6, 1, 2, 3, 4 } },    // -> [e f a b c d]
        { -1, -1, { 2, 3, 4, 5, 6, 1 } },
        { 5, 5, { 2, 3, 4, 5, 6, 1 } },
        { 0, 0, { 1, 2, 3, 4, 5, 6 } },
        { 6, 0, { 1, 2, 3, 4, 5, 6 } },    // the layer length or more: nothing moves
        { -6, 0, { 1, 2, 3, 4, 5, 6 } },
        { 100, 0, { 1, 2, 3, 4, 5, 6 } },
        { std::numeric_limits<int>::min(), 0, { 1, 2, 3, 4, 5, 6 } },
    };
    for (const int scratch : { 0, 2, 16 }) // shorter than the rotation: rotated in place
        for (const auto& c : cases)
        {
            // A fresh correction for each case keeps any offset from carrying over into the next
            // case.
            LoopStartCorrection correction;
            correction.ensureSize (scratch);
            auto layer = countingLayer (6);
            correction.setOffset (c.offset);
            EXPECT_EQ (correction.apply (layer), c.returned) << c.offset;
            EXPECT_EQ (correction.getOffset(), 0) << "consumed, also when too large";
            EXPECT_EQ (channel (layer, 0), c.left) << c.offset << " scratch " << scratch;
            // The right channel holds the negated left, so this checks that both channels rotate
            // by the same amount.
            std::vector<float> right;
            for (float x : c.left)
                right.push_back (-x);
            EXPECT_EQ (channel (layer, 1), right);
        }
}

TEST (RecordingRules, startCorrectionAllocatesNothing)
{
    LoopStartCorrection correction;
    correction.ensureSize (14400);
    auto layer = countingLayer (96000);
    // The counter is made after the scratch and the layer exist, so only the two apply calls fall
    // inside what it counts.
    AllocationCounter counter;
    correction.setOffset (-14400);
    correction.apply (layer);
    correction.setOffset (50000); // beyond the scratch
    correction.apply (layer);
    EXPECT_EQ (counter.count(), 0u);
    // Rotating left by 14400 puts the value at index j + 14400 at position j. Rotating right by
    // 50000 then brings old position 46000 to the front, which holds 46000 + 14400 + 1.
    EXPECT_EQ (layer.getSample (0, 0), static_cast<float> (96000 - 50000 + 14400 + 1));
}
