#include <gtest/gtest.h>

#include "engine/QuantizeGrid.h"

#include <random>

namespace
{
struct GridRig
{
    juce::AudioPlayHead::CurrentPositionInfo position;
    std::atomic<float> quantize { (float) QuantizeGrid::qDiv4 };
    std::atomic<float> subdivision { (float) QuantizeGrid::Div4 };
    QuantizeGrid grid;

    GridRig()
    {
        position.bpm = 120.0;
        position.timeSigNumerator = 4;
        grid.position = &position;
        grid.quantize = &quantize;
        grid.subdivision = &subdivision;
    }
};
} // namespace

// 120 BPM at 48 kHz: one quarter note is 24000 samples.
TEST (QuantizeGrid, samplesToNextGridPointFindsTheGridPointInsideTheBlockOrNone)
{
    struct Case
    {
        int division;
        int numerator;
        double ppq;
        int block;
        int expected;
    };
    const std::vector<Case> cases {
        { QuantizeGrid::qDiv4, 4, 8.0, 512, 0 },                // on a grid point
        { QuantizeGrid::qDiv4, 4, 3.99609375, 512, 93 },        // 93.75 truncated
        { QuantizeGrid::qDiv4, 4, 3.5, 512, -1 },               // 12000 samples away
        { QuantizeGrid::qDiv4, 4, 3.5, 12000, -1 },             // exactly one block away: not in it
        { QuantizeGrid::qDiv4, 4, 3.5, 12001, 12000 },
        { QuantizeGrid::qDiv16, 4, 0.125, 6001, 3000 },
        { QuantizeGrid::qDiv2, 4, 1.0, 24001, 24000 },
        { QuantizeGrid::Whole1_BAR, 3, 2.0, 48000, 24000 },     // a 3/4 bar is 3 quarter notes
        { QuantizeGrid::Whole1_BAR, 6, 2.0, 100000, 96000 },    // a 6/8 bar counts 6
        { QuantizeGrid::Whole2_BARS, 4, 7.0, 24001, 24000 },
        { QuantizeGrid::Whole8_BARS, 4, 31.0, 24001, 24000 },
        { QuantizeGrid::qDiv4, 4, 0.0, 1, 0 },                  // no musical position: always on the grid
        { QuantizeGrid::qDiv4, 4, -0.5, 12001, 12000 },         // pre-roll: the next point is ppq 0
        { QuantizeGrid::qDiv4, 4, -1.0, 1, 0 },
        { QuantizeGrid::qDiv4, 4, 3.99609375, 0, -1 },          // empty block
    };
    for (const auto& c : cases)
    {
        GridRig rig;
        rig.quantize = (float) c.division;
        rig.position.timeSigNumerator = c.numerator;
        EXPECT_EQ (rig.grid.samplesToNextGridPoint (c.ppq, c.block, 48000.0), c.expected)
            << "division " << c.division << " numerator " << c.numerator << " ppq " << c.ppq << " block " << c.block;
    }
}

TEST (QuantizeGrid, roundsLengthsUpToTheQuantiseStep)
{
    struct Case
    {
        int division;
        int length;
        int expected;
    };
    const std::vector<Case> cases {
        { QuantizeGrid::qDiv4, 30000, 48000 },
        { QuantizeGrid::qDiv4, 24000, 48000 }, // already on the grid: one step more
        { QuantizeGrid::qDiv4, 1, 24000 },
        { QuantizeGrid::Whole1_BAR, 100000, 192000 },
        { QuantizeGrid::FREE, 30000, 30000 },
    };
    for (const auto& c : cases)
    {
        GridRig rig;
        rig.quantize = (float) c.division;
        rig.grid.publishTempoAndMeter();
        rig.position.bpm = 60.0; // the record moves on after the publish: the rounding does not
        EXPECT_EQ (rig.grid.roundUpToPublishedGrid (c.length, 48000.0), c.expected) << c.division << " " << c.length;
    }
}

TEST (QuantizeGrid, subdivisionSamplesCountBarsByTheNumerator)
{
    struct Case
    {
        int subdivision;
        int numerator;
        int expected;
    };
    const std::vector<Case> cases {
        { QuantizeGrid::Div8, 4, 12000 }, { QuantizeGrid::Div4, 4, 24000 }, { QuantizeGrid::Div2, 4, 48000 },
        { QuantizeGrid::Whole1, 4, 96000 }, { QuantizeGrid::Whole2, 4, 192000 }, { QuantizeGrid::Whole4, 4, 384000 },
        { QuantizeGrid::Whole1, 3, 72000 }, { 17, 4, 24000 }, // unknown value: one quarter note
    };
    for (const auto& c : cases)
    {
        GridRig rig;
        rig.subdivision = (float) c.subdivision;
        rig.position.timeSigNumerator = c.numerator;
        EXPECT_EQ (rig.grid.getSubdivisionSamples (48000.0), c.expected) << c.subdivision << " in " << c.numerator;
        // Other threads see the record as the audio thread last published it.
        rig.position.bpm = 60.0;
        rig.grid.publishTempoAndMeter();
        rig.position.bpm = 30.0;
        EXPECT_EQ (rig.grid.getPublishedSubdivisionSamples (48000.0), 2 * c.expected) << c.subdivision << " in " << c.numerator;
    }
}

TEST (QuantizeGrid, stepTablesAndChoiceTexts)
{
    EXPECT_EQ (getQuantizeBeats (QuantizeGrid::FREE, 4), 1.0);
    EXPECT_EQ (getQuantizeBeats (QuantizeGrid::qDiv16, 4), 0.25);
    EXPECT_EQ (getQuantizeBeats (QuantizeGrid::Whole4_BARS, 3), 12.0);
    EXPECT_EQ (getQuantizeBeats (42, 4), 1.0);
    EXPECT_EQ (getSubdivisionBeats (QuantizeGrid::Whole4, 7), 28.0);
    EXPECT_EQ (getQuantizeChoices(), juce::StringArray ({ "FREE", "1/16", "1/8", "1/4", "1/2", "1 BAR", "2 BARS", "4 BARS", "8 BARS" }));
    EXPECT_EQ (getSubdivisionChoices(), juce::StringArray ({ "1/8", "1/4", "1/2", "1", "2", "4" }));

    GridRig rig;
    EXPECT_DOUBLE_EQ (rig.grid.samplesToQuarterNotes (36000, 48000.0), 1.5);
}

// The processor always supplies a usable tempo and meter; should it not, the grid falls back to
// 120 BPM in 4/4 instead of dividing by zero.
TEST (QuantizeGrid, unusableTempoOrMeterFallsBackTo120In4)
{
    for (const double bpm : { 0.0, -10.0, std::numeric_limits<double>::quiet_NaN() })
    {
        GridRig rig;
        rig.position.bpm = bpm;
        rig.position.timeSigNumerator = 0;
        rig.quantize = (float) QuantizeGrid::Whole1_BAR;
        EXPECT_EQ (rig.grid.getSubdivisionSamples (48000.0), 24000) << bpm;
        rig.grid.publishTempoAndMeter();
        EXPECT_EQ (rig.grid.getPublishedSubdivisionSamples (48000.0), 24000) << bpm;
        EXPECT_EQ (rig.grid.roundUpToPublishedGrid (1000, 48000.0), 96000) << bpm;
        EXPECT_EQ (rig.grid.samplesToNextGridPoint (3.5, 12001, 48000.0), 12000) << bpm;
    }
}

// A host gives its position in fixed point (beats x 2^31, rounded either way). A grid point that
// falls on a whole sample is found at exactly that sample, whatever the tempo, rate, block size
// and position: the reference is computed in integers from the grid point's sample.
TEST (QuantizeGrid, gridPointOnAWholeSampleIsFoundExactlyFromAFixedPointPosition)
{
    std::mt19937 random (20261213);
    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 768000.0 };
    const int divisions[] { QuantizeGrid::qDiv16, QuantizeGrid::qDiv8, QuantizeGrid::qDiv4, QuantizeGrid::qDiv2, QuantizeGrid::Whole1_BAR };
    int checked = 0;
    for (int n = 0; n < 20000; ++n)
    {
        GridRig rig;
        const double rate = rates[random() % std::size (rates)];
        const int division = divisions[random() % std::size (divisions)];
        rig.quantize = (float) division;
        const long long stepQuarters = (long long) (getQuantizeBeats (division, 4) * 4.0); // in sixteenths
        const long long gridSixteenths = stepQuarters * (long long) (1 + random() % 2000);

        // The grid point's sample, from a tempo between 40 and 240 BPM; the tempo is then the one
        // that puts the grid point exactly on that sample.
        const double roughBpm = 40.0 + (double) (random() % 200000) / 1000.0;
        const long long gridSample = std::llround ((double) gridSixteenths / 4.0 * 60.0 * rate / roughBpm);
        rig.position.bpm = (double) gridSixteenths / 4.0 * 60.0 * rate / (double) gridSample;

        // The block starts less than one grid step before the grid point, so that it is the next one.
        const int block = 1 + (int) (random() % 4096);
        const long long stepSamples = gridSample * stepQuarters / gridSixteenths;
        const long long offset = (long long) (random() % (unsigned) std::min<long long> (block + 64, stepSamples - 1));
        const long long blockStart = gridSample - offset;
        if (blockStart < 0)
            continue;

        // beats(s) = s x gridSixteenths / (4 x gridSample), in fixed point rounded to nearest.
        const __int128 numerator = (__int128) blockStart * gridSixteenths * ((__int128) 1 << 29);
        const long long fixedPoint = (long long) ((numerator * 2 + gridSample) / (2 * (__int128) gridSample));
        const double ppq = (double) fixedPoint / 2147483648.0;

        const int expected = offset < block ? (int) offset : -1;
        const int found = rig.grid.samplesToNextGridPoint (ppq, block, rate);
        ++checked;
        ASSERT_EQ (found, expected) << "rate " << rate << " bpm " << rig.position.bpm << " division " << division << " block " << block
                                    << " grid sample " << gridSample << " block start " << blockStart;
    }
    EXPECT_GT (checked, 10000);
}
