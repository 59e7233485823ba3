#include <gtest/gtest.h>

#include "engine/RetroActiveLoopStartManager.h"
#include "engine/dsp/TransientDetector.h"
#include "support/DrumFixtures.h"
#include "support/LooperRig.h"

namespace
{
constexpr int bar = 96000; // "1 BAR" at 120 BPM in 4/4 and 48 kHz

/** The ramp, plus (in both channels alike) decaying noise bursts of 20 ms at the starts given.
    The ramp cancels in the detector's mono sum, so the bursts are the only thing it hears. */
LooperRig::Input rampWithBurstAt (long long burstStart, long long secondBurst = -1)
{
    return [burstStart, secondBurst] (juce::AudioBuffer<float>& b, long long first) {
        RampSignal::fill (b, first);
        for (const long long start : { burstStart, secondBurst })
        {
        if (start < 0)
            continue;
        const int burstLength = 960;
        juce::uint32 state = 12345u;
        for (int k = 0; k < burstLength; ++k)
        {
            state = state * 1664525u + 1013904223u;
            const long long i = start + k - first;
            if (i < 0 || i >= b.getNumSamples())
                continue;
            const float noise = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
            const float x = 0.5f * std::exp (-5.0f * static_cast<float> (k) / static_cast<float> (burstLength)) * noise;
            b.setSample (0, (int) i, b.getSample (0, (int) i) + x);
            b.setSample (1, (int) i, b.getSample (1, (int) i) + x);
        }
        }
    };
}

/** Where in the input the recording buffer starts: the first input index from which its first
    count samples match, searched in [from, to); -1 when none does. */
long long recordingStartsAt (LooperRig& rig, long long from, long long to, int count = 2000)
{
    const auto layer = rig.history().copyCurrentLayer();
    for (long long s = from; s < to; ++s)
    {
        bool same = true;
        for (int k = 0; k < count && same; ++k)
            same = layer.getSample (0, k) == rig.inputAt (s + k);
        if (same)
            return s;
    }
    return -1;
}
} // namespace

// "1 BAR" at 120 BPM, 48 kHz, Hit Detection off; the look-back window is 200 ms. Blocks of 375
// samples (1/64 of a beat) keep every block's musical position exact.
TEST (RetroActiveStart, aLatePressStartsAtTheGridPointWithThePreRoll)
{
    const struct
    {
        int retroactive;
        long long pressAt, loopStart;
    } cases[] {
        { 1, 100875, bar },     // 102 ms after the bar line: starts at it, at once
        { 1, 110625, 2 * bar }, // 305 ms after: waits for the next bar line
        { 0, 100875, 2 * bar }, // retroactive starts off: waits
    };
    for (const auto& c : cases)
    {
        LooperRig rig (48000.0, 375);
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);
        rig.setChoice (TransientDetector::paramID, 1);
        rig.setChoice (RetroActiveLoopStartManager::paramID, c.retroactive);
        rig.processUntil (c.pressAt);
        rig.transport().armRecording (false);
        rig.process();

        if (c.loopStart < c.pressAt)
        {
            ASSERT_EQ (rig.transport().getState(), TransportState::Recording) << c.pressAt;
            // The pre-roll since the grid point, then the whole block of the press.
            EXPECT_EQ (rig.looper.looperProc.playhead.load(), c.pressAt + 375 - c.loopStart);
        }
        else
        {
            EXPECT_EQ (rig.transport().getState(), TransportState::Stopped) << c.pressAt;
            rig.processUntil (c.loopStart + 256);
            ASSERT_EQ (rig.transport().getState(), TransportState::Recording) << c.pressAt;
            EXPECT_EQ (rig.looper.looperProc.playhead.load(), 256);
        }

        // Stopped mid-bar: the loop runs on to one bar and is the input from the grid point on.
        rig.processUntil (c.loopStart + 50000);
        rig.transport().stopRecording (false, false);
        rig.processUntil (c.loopStart + bar);
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
        rig.drain();
        EXPECT_TRUE (rig.loopIsInputWithEdgeFades (c.loopStart, bar, 720)) << c.pressAt << " " << c.retroactive;
    }
}

// A burst (a struck note) 6 ms into bar 1, Record pressed about 50 ms later: with Hit Detection
// the recording starts at the burst at once; without it, at the next bar line.
TEST (RetroActiveStart, aPressShortlyAfterATransientStartsAtTheTransient)
{
    const long long burst = bar / 2 + 7;
    const long long press = 50688;
    for (const bool hitDetection : { true, false })
    {
        LooperRig rig;
        rig.input = rampWithBurstAt (burst);
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);
        rig.setChoice (TransientDetector::paramID, hitDetection ? 0 : 1);
        rig.processUntil (press);
        rig.transport().armRecording (false);
        rig.process();

        if (! hitDetection)
        {
            EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
            rig.processUntil (bar + 2560);
            EXPECT_EQ (recordingStartsAt (rig, bar - 100, bar + 100), bar);
            continue;
        }

        ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
        // The start keeps the detector's 2 ms (96 samples) of pre-roll ahead of the burst.
        const long long start = recordingStartsAt (rig, burst - 200, burst + 100);
        ASSERT_GE (start, burst - 1 - 96 - 16);
        EXPECT_LE (start, burst) << "at the burst or just before it";
        EXPECT_EQ (rig.looper.looperProc.playhead.load(), press + 512 - start);
        // The commit turns the loop so that it keeps the press's time line: the samples from the
        // transient to the press move to the loop's end.
        const int correction = rig.history().startCorrection.getOffset();
        EXPECT_EQ (correction, -(press + 512 - (start + 1)));

        rig.processUntil (start + 30000);
        rig.transport().stopRecording (false, false);
        rig.processUntil (start + bar);
        ASSERT_EQ (rig.transport().getState(), TransportState::Playing);
        rig.drain();
        const auto loop = rig.history().copyCurrentLayer();
        ASSERT_EQ (loop.getNumSamples(), bar);
        EXPECT_EQ (rig.history().startCorrection.getOffset(), 0);
        for (int k = 720; k < bar - 720; k += 101)
            ASSERT_EQ (loop.getSample (0, ((k + correction) % bar + bar) % bar), rig.inputAt (start + k)) << k;

        // Playback carries on with the sample after the last one recorded.
        const long long first = rig.index;
        const auto& out = rig.process();
        EXPECT_EQ (out.getSample (0, 0), rig.lastInput.getSample (0, 0) + loop.getSample (0, ((int) (first - start) + correction) % bar));
    }
}

// Neither a clear nor a new preparation passes a candidate or a start correction on.
TEST (RetroActiveStart, candidatesAndCorrectionDoNotOutliveAClearOrAPreparation)
{
    const long long burst = bar / 2 + 7;
    for (const bool viaPrepare : { false, true })
    {
        LooperRig rig;
        rig.input = rampWithBurstAt (burst);
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);
        rig.processUntil (50688);
        rig.transport().armRecording (false);
        rig.process();
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
        rig.transport().stopRecording (true, true); // Stop
        rig.drain();

        // A rotation left pending, as by a first recording that never reached its commit.
        rig.history().startCorrection.setOffset (-100);
        if (viaPrepare)
            rig.looper.prepareToPlay (rig.rate, rig.blockSize);
        else
            rig.looper.looperProc.clear();
        rig.drain();
        rig.process();
        EXPECT_EQ (rig.history().startCorrection.getOffset(), 0) << viaPrepare;

        // Pressed again 70 ms after the burst: its candidate is gone, so the recording waits
        // for the next bar line.
        rig.looper.looperProc.clear();
        rig.processUntil (51200);
        rig.transport().armRecording (false);
        rig.process();
        EXPECT_EQ (rig.transport().getState(), TransportState::Stopped) << viaPrepare;
        rig.processUntil (bar + 512);
        EXPECT_EQ (rig.transport().getState(), TransportState::Recording) << viaPrepare;
        EXPECT_EQ (rig.history().startCorrection.getOffset(), 0) << viaPrepare;
    }
}

// At 8 kHz with blocks of 3000 samples (3/4 of a beat, so every position is exact) a block is
// longer than the 300 ms rings (2400 samples): a grid point that the rings still hold starts the
// loop; one they no longer hold, although inside the window of one block, waits for the grid.
TEST (RetroActiveStart, blocksLongerThanTheRingsNeverReachPastThem)
{
    constexpr int smallBar = 16000; // 1 bar at 120 BPM and 8 kHz
    const struct
    {
        int phase;
        long long pressAt, loopStart;
    } cases[] {
        { 0, 18000, smallBar },       // 2000 samples after the bar line
        { 0, 21000, 2 * smallBar },   // 5000 samples: older than the window
        { 750, 18750, 2 * smallBar }, // 2750 samples: inside the window, beyond the rings
    };
    for (const auto& c : cases)
    {
        LooperRig rig (8000.0, 3000);
        rig.onAudioThread = true;
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);
        if (c.phase > 0)
            rig.process (c.phase);
        rig.processUntil (c.pressAt);
        rig.transport().armRecording (false);
        rig.process();
        EXPECT_EQ (rig.transport().getState(), c.loopStart < c.pressAt ? TransportState::Recording : TransportState::Stopped) << c.pressAt;
        rig.processUntil (2 * smallBar + 3000);
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording) << c.pressAt;
        EXPECT_EQ (recordingStartsAt (rig, c.loopStart - 10, c.loopStart + 10, 400), c.loopStart) << c.pressAt;
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
    }
}

// A press 130 ms after one hit and 60 ms before the next (FREE quantise, window 200 ms): a first
// loop is refined to restart at the block of the second hit; an overdub must never jump.
TEST (RetroActiveStart, aSecondHitJustAfterTheStartRefinesAFirstLoopButNeverMovesAnOverdub)
{
    const long long press = 307200, hitA = press - 6240, hitB = press + 2880;
    for (const bool overdub : { false, true })
    {
        LooperRig rig;
        rig.input = rampWithBurstAt (hitA, hitB);
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        if (overdub)
        {
            rig.transport().armRecording (false);
            rig.processUntil (96000);
            rig.transport().stopRecording (false, false);
            rig.drain();
            ASSERT_FALSE (rig.history().isEmpty());
        }
        rig.processUntil (press);
        rig.transport().armRecording (overdub);

        int expected = rig.looper.looperProc.playhead.load();
        bool restarted = false;
        while (rig.index < press + 6144)
        {
            const long long first = rig.index;
            rig.process();
            rig.drain();
            const int now = rig.looper.looperProc.playhead.load();
            if (overdub)
            {
                expected = (expected + 512) % 96000;
                ASSERT_EQ (now, expected) << "block at " << first;
            }
            else if (now == 512 && first > press)
            {
                restarted = true;
                EXPECT_LE (first, hitB);
                EXPECT_GT (first + 512, hitB);
                // The correction now points at the second hit: its offset in the block plus the
                // samples since the start.
                const int offset = rig.history().startCorrection.getOffset();
                EXPECT_GE (offset, (int) (hitB - press));
                EXPECT_LE (offset, (int) (hitB - press) + 48);
            }
        }
        EXPECT_EQ (restarted, ! overdub);
    }
}

namespace
{
enum class Hit
{
    slowClick, // noise with a 10 ms raised-cosine rise, then a 30 ms decay
    slowTone,  // a 2 kHz tone with the same rise and decay
    snare
};

std::vector<float> hitSamples (Hit hit, int length)
{
    if (hit == Hit::snare)
        return DrumFixtures::makeHit (DrumFixtures::Drum::snare, 48000.0, length);
    std::vector<float> x ((std::size_t) length);
    juce::Random random (3);
    const double rise = 480.0;
    for (int k = 0; k < length; ++k)
    {
        const double env = k < rise ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * k / rise) : std::exp (-(k - rise) / 1440.0);
        const double s = hit == Hit::slowClick ? random.nextFloat() * 2.0f - 1.0f : std::sin (2.0 * juce::MathConstants<double>::pi * 2000.0 * k / 48000.0);
        x[(std::size_t) k] = (float) (0.6 * env * s);
    }
    return x;
}
} // namespace

// Hits whose true onset is known, one a second, "1 BAR", Record pressed 20 ms or 150 ms after
// one (the window is 200 ms): the recording starts at once from the hit, at most 3 ms before its
// onset and never after it. The detector decides some way into a rise, 7 to 23 ms into a 10 ms
// one; a start there cut the attack off, and a loop as long as the music's bar then ended on
// the next hit's attack, which the commit's edge fade turned down.
TEST (RetroActiveStart, aTransientStartNeverCutsTheAttack)
{
    const char* names[] { "slow click", "slow tone", "snare" };
    static constexpr long long firstOnset = 96000 + 123, spacing = 48000;
    for (const auto hit : { Hit::slowClick, Hit::slowTone, Hit::snare })
        for (const long long after : { 960, 7200 })
            [&] {
                SCOPED_TRACE (juce::String (names[(int) hit]) + ", pressed " + juce::String (after) + " samples after the onset");
                const auto samples = hitSamples (hit, (int) spacing);
                LooperRig rig;
                rig.input = [&samples] (juce::AudioBuffer<float>& b, long long first) {
                    RampSignal::fill (b, first);
                    for (int i = 0; i < b.getNumSamples(); ++i)
                    {
                        const long long k = first + i - firstOnset;
                        if (k < 0)
                            continue;
                        const float x = samples[(std::size_t) (k % spacing)];
                        b.setSample (0, i, b.getSample (0, i) + x);
                        b.setSample (1, i, b.getSample (1, i) + x);
                    }
                };
                rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);
                const long long press = firstOnset + spacing + after;
                rig.processUntil (press);
                rig.transport().armRecording (false);
                rig.process();
                ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
                rig.processUntil (press + 4096);

                const long long onset = firstOnset + spacing;
                const long long start = recordingStartsAt (rig, onset - 2400, press + 2400);
                ASSERT_GE (start, 0) << "the recording does not start near the hit";
                EXPECT_LE (start, onset) << (start - onset) << " samples after the onset";
                EXPECT_GE (start, onset - 144) << (onset - start) << " samples before the onset";
            }();
}
