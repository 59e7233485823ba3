#include <gtest/gtest.h>

#include "engine/QuantizeGrid.h"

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
        EXPECT_EQ (rig.grid.roundUpToGrid (c.length, 48000.0), c.expected) << c.division << " " << c.length;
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
        EXPECT_EQ (rig.grid.roundUpToGrid (1000, 48000.0), 96000) << bpm;
        EXPECT_EQ (rig.grid.samplesToNextGridPoint (3.5, 12001, 48000.0), 12000) << bpm;
    }
}
