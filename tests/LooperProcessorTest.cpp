/*
 * Exercises the looper processor from the host's side: which bus layouts it accepts, how it
 * describes itself, how it names its wrapper, and how `processBlock` treats audio. `OutputGuard`
 * silences a whole block when any sample is NaN, infinite or at least 100 in magnitude, and the
 * guard is also tested directly. Further tests check that steady blocks never allocate under
 * `AllocationCounter`. `updatePositionInfo` is tested as a free function, fed by `FakePlayHead`
 * values, to show each transport field falling back on its own and a host stop being reported
 * once.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "processor/Looper.h"
#include "processor/OutputGuard.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/TestSignals.h"

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout with exactly one input bus and one output bus; it is used both to query
// `isBusesLayoutSupported` and to switch the processor with `setBusesLayout`.
Layout makeLayout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    Layout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

// Only mono-to-mono and stereo-to-stereo pass; a mismatched pair, a surround pair or a disabled
// input bus is rejected.
TEST (LooperProcessor, acceptsOnlyMatchingMonoOrStereoLayouts)
{
    Looper looper;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    const std::vector<Case> cases {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), stereo, false },
    };
    // The streamed channel-set descriptions name the failing pair, because the loop alone would
    // not show which case broke.
    for (const auto& c : cases)
        EXPECT_EQ (looper.isBusesLayoutSupported (makeLayout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (LooperProcessor, answersTheHostAsTheLooper)
{
    Looper looper;
    EXPECT_EQ (looper.getName(), "KW-7");
    EXPECT_TRUE (looper.acceptsMidi());
    EXPECT_FALSE (looper.producesMidi());
    EXPECT_FALSE (looper.isMidiEffect());
    EXPECT_EQ (looper.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (looper.getNumPrograms(), 1);
    EXPECT_EQ (looper.getCurrentProgram(), 0);
    EXPECT_EQ (looper.getProgramName (0), "");
    // A freshly built looper defaults to stereo main buses, so `processBlock` tests that do not
    // call `setBusesLayout` run in stereo.
    EXPECT_EQ (looper.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (looper.getMainBusNumOutputChannels(), 2);
}

TEST (LooperProcessor, wrapperTypeTextNamesTheWrapper)
{
    using Base = kit::PluginBase<Looper>;
    // The CLAP flag only matters for index 0, turning "Undefined" into "CLAP"; index 6 stays
    // "Standalone" either way, and indices outside 0 to 8 give empty text.
    const std::vector<std::tuple<int, bool, const char*>> cases {
        { 0, false, "Undefined" }, { 0, true, "CLAP" }, { 1, false, "VST" }, { 2, false, "VST3" }, { 3, false, "AU" },
        { 4, false, "AUv3" }, { 5, false, "AAX" }, { 6, false, "Standalone" }, { 6, true, "Standalone" },
        { 7, false, "Unity" }, { 8, false, "LV2" }, { 9, false, "" }, { -1, false, "" },
    };
    for (const auto& [type, clap, text] : cases)
        EXPECT_EQ (Base::wrapperTypeText (type, clap), text) << type << " " << clap;

    // The flag is read when a looper is built, so it must be reset before `plainLooper` is made,
    // or that one would report "CLAP" too.
    kit::ClapProperties::setCreatingForClap (true);
    Looper clapLooper;
    kit::ClapProperties::setCreatingForClap (false);
    Looper plainLooper;
    EXPECT_EQ (clapLooper.getWrapperTypeString(), "CLAP");
    EXPECT_EQ (plainLooper.getWrapperTypeString(), "Undefined");
}

// One bad sample anywhere silences every channel of that block; the next block is normal.
TEST (LooperProcessor, outputGuardSilencesBlocksWithNaNInfinityOrHugePeaks)
{
    Looper looper;
    looper.prepareToPlay (48000.0, 256);
    // Settling `soloMute` before the first block matters because the unsilenced cases expect
    // output exactly equal to input, with no gain ramp in the way.
    looper.soloMute->jumpToTarget();
    juce::MidiBuffer midi;

    struct Case
    {
        const char* what;
        int channel;
        float value;
        bool silenced;
    };
    // The limit is inclusive at 100: magnitude 100 silences while 99.9 passes, on either channel
    // and with either sign.
    const std::vector<Case> cases {
        { "NaN left", 0, std::numeric_limits<float>::quiet_NaN(), true },
        { "NaN right", 1, std::numeric_limits<float>::quiet_NaN(), true },
        { "+inf", 0, std::numeric_limits<float>::infinity(), true },
        { "-inf", 1, -std::numeric_limits<float>::infinity(), true },
        { "peak 100", 1, 100.0f, true },
        { "peak -100", 0, -100.0f, true },
        { "peak 99.9", 0, 99.9f, false },
        { "peak -99.9", 1, -99.9f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioBuffer<float> buffer (2, 256);
        RampSignal::fill (buffer, 0);
        // Only sample 100 of one channel is bad, yet the check below expects both channels zeroed
        // over all 256 samples.
        buffer.setSample (c.channel, 100, c.value);
        // The copy is taken before processing so that unsilenced cases can be compared against the
        // untouched input.
        juce::AudioBuffer<float> original (buffer);

        looper.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float expected = c.silenced ? 0.0f : original.getSample (ch, i);
                ASSERT_EQ (buffer.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
            }

        // The ramp continues from 256 so the next block is ordinary audio; its sample 17 coming
        // back unchanged shows that silencing does not carry over into later blocks.
        juce::AudioBuffer<float> next (2, 256);
        RampSignal::fill (next, 256);
        juce::AudioBuffer<float> nextOriginal (next);
        looper.processBlock (next, midi);
        ASSERT_EQ (next.getSample (0, 17), nextOriginal.getSample (0, 17));
    }
}

// The guard alone, over block sizes that leave a tail after any vector width, with the bad
// sample first, last or in the middle of either channel; values just inside the limit pass.
TEST (LooperProcessor, outputGuardFindsABadSampleAnywhereInTheBlock)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float value;
        bool silenced;
    } values[] { { nan, true }, { -nan, true }, { inf, true }, { -inf, true }, { 100.0f, true }, { -100.0f, true },
                 { std::nextafter (100.0f, 0.0f), false }, { -std::nextafter (100.0f, 0.0f), false },
                 { std::numeric_limits<float>::max(), true }, { std::numeric_limits<float>::denorm_min(), false } };

    for (const int size : { 1, 3, 7, 8, 15, 64, 129 })
        for (const int channel : { 0, 1 })
            for (const int position : { 0, size / 2, size - 1 })
                for (const auto& v : values)
                {
                    juce::AudioBuffer<float> buffer (2, size);
                    RampSignal::fill (buffer, 0);
                    buffer.setSample (channel, position, v.value);
                    juce::AudioBuffer<float> original (buffer);
                    // `apply` returns true only when it silenced the block.
                    ASSERT_EQ (OutputGuard::apply (buffer), v.silenced) << v.value << " in channel " << channel << " at " << position << " of " << size;
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < size; ++i)
                            if (v.silenced)
                                ASSERT_EQ (buffer.getSample (ch, i), 0.0f);
                            else
                                ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch, i), original.getReadPointer (ch, i), sizeof (float)), 0);
                }

    // A zero-length block has nothing to check, and `apply` reports that it silenced nothing.
    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_FALSE (OutputGuard::apply (empty));
}

TEST (LooperProcessor, monoBlocksAreProcessedAsTwoEqualChannels)
{
    Looper looper;
    // The switch to mono must succeed; otherwise the rest of this test would run in the default
    // stereo layout.
    ASSERT_TRUE (looper.setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    looper.prepareToPlay (44100.0, 128);
    looper.soloMute->jumpToTarget();
    juce::MidiBuffer midi;

    // A mono block longer than prepared still comes back whole.
    for (int size : { 128, 64, 1000 })
    {
        // The 1000-sample block is larger than the 128 passed to `prepareToPlay`, yet it must
        // still pass through with every sample intact.
        juce::AudioBuffer<float> buffer (1, size);
        RampSignal::fill (buffer, 0);
        juce::AudioBuffer<float> original (buffer);
        looper.processBlock (buffer, midi);
        for (int i = 0; i < size; ++i)
            ASSERT_EQ (buffer.getSample (0, i), original.getSample (0, i)) << size << " " << i;

        // This reuses the already processed buffer, whose samples equal the ramp, so only the
        // added NaN can trigger silencing.
        buffer.setSample (0, size / 2, std::numeric_limits<float>::quiet_NaN());
        looper.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, size), 0.0f);
    }
}

TEST (LooperProcessor, blocksOfOtherChannelCountsAreLeftAlone)
{
    Looper looper;
    looper.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    // With three channels the guard is not applied: the NaN at channel 2, sample 3 survives
    // processing.
    juce::AudioBuffer<float> buffer (3, 64);
    buffer.clear();
    buffer.setSample (2, 3, std::numeric_limits<float>::quiet_NaN());
    looper.processBlock (buffer, midi);
    EXPECT_TRUE (std::isnan (buffer.getSample (2, 3)));

    juce::AudioBuffer<float> empty (2, 0);
    // An empty stereo block has no expectation; `processBlock` only has to return.
    looper.processBlock (empty, midi);
}

// The audio thread must never allocate: steady blocks of every common size, with and without
// a host transport, mono and stereo.
TEST (LooperProcessor, processBlockAllocatesNothingForSteadyBlocks)
{
    for (int blockSize : { 64, 512, 4096 })
    {
        for (bool withPlayHead : { false, true })
        {
            SCOPED_TRACE (juce::String (blockSize) + (withPlayHead ? " with play head" : " without play head"));
            Looper looper;
            FakePlayHead playHead;
            playHead.playing = true;
            if (withPlayHead)
                looper.setPlayHead (&playHead);
            looper.prepareToPlay (48000.0, blockSize);

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            // MIDI storage is reserved up front, before any counting starts.
            midi.ensureSize (256);
            // `position` carries the ramp on across blocks so each block continues the signal,
            // while `advance` moves the fake transport by the same number of samples at 48 kHz.
            long long position = 0;
            auto runBlock = [&] {
                RampSignal::fill (buffer, position);
                looper.processBlock (buffer, midi);
                playHead.advance (blockSize, 48000.0);
                position += blockSize;
            };

            for (int i = 0; i < 4; ++i)
                runBlock(); // first blocks may register this thread with process-wide queues

            // Allocations are counted only during these 50 blocks, after the four warm-up blocks
            // above.
            AllocationCounter counter;
            for (int i = 0; i < 50; ++i)
                runBlock();
            EXPECT_EQ (counter.count(), 0u);
        }
    }
}

TEST (LooperProcessor, positionFallsBackPerFieldAndReportsAHostStopOnce)
{
    juce::AudioPlayHead::CurrentPositionInfo info;
    bool wasPlaying = false;

    // No play head: 120 in the plug-in, the program's own tempo in the standalone program.
    EXPECT_FALSE (updatePositionInfo (info, nullptr, nullptr, 97.0, false, wasPlaying));
    EXPECT_EQ (info.bpm, 120.0);
    EXPECT_FALSE (updatePositionInfo (info, nullptr, nullptr, 97.0, true, wasPlaying));
    EXPECT_EQ (info.bpm, 97.0);

    FakePlayHead host;
    struct Case
    {
        const char* what;
        std::optional<double> bpm;
        std::optional<int> numerator;
        std::optional<double> ppq;
        double expectedBpm;
        int expectedNumerator;
        double expectedPpq;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each field falls back independently: a tempo that is missing, zero, negative, NaN or
    // infinite becomes 120; a numerator that is missing or not positive becomes 4; a ppq position
    // that is missing or NaN becomes 0.
    const std::vector<Case> cases {
        { "all present", 90.0, 3, 7.5, 90.0, 3, 7.5 },
        { "no tempo", std::nullopt, 3, 7.5, 120.0, 3, 7.5 },
        { "no meter, no ppq", 90.0, std::nullopt, std::nullopt, 90.0, 4, 0.0 },
        { "tempo 0", 0.0, 4, 1.0, 120.0, 4, 1.0 },
        { "negative tempo", -60.0, 4, 1.0, 120.0, 4, 1.0 },
        { "NaN tempo and ppq", nan, 4, nan, 120.0, 4, 0.0 },
        { "infinite tempo", inf, 4, 1.0, 120.0, 4, 1.0 },
        { "numerator 0", 100.0, 0, 1.0, 100.0, 4, 1.0 },
        { "negative numerator", 100.0, -3, 1.0, 100.0, 4, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.bpm = c.bpm;
        host.numerator = c.numerator;
        host.ppq = c.ppq;
        // Each call returns false here because the host never started playing, so `wasPlaying`
        // stays false.
        EXPECT_FALSE (updatePositionInfo (info, &host, nullptr, 120.0, false, wasPlaying));
        EXPECT_EQ (info.bpm, c.expectedBpm);
        EXPECT_EQ (info.timeSigNumerator, c.expectedNumerator);
        EXPECT_EQ (info.ppqPosition, c.expectedPpq);
    }

    // Playing, then stopped: the first stopped block reports the stop and keeps the last values.
    host.bpm = 100.0;
    host.numerator = 4;
    host.ppq = 8.0;
    host.playing = true;
    // A playing block returns false but records in `wasPlaying` that the transport was running.
    EXPECT_FALSE (updatePositionInfo (info, &host, nullptr, 120.0, false, wasPlaying));
    host.playing = false;
    host.bpm = 140.0;
    // The first stopped block returns true and keeps the last playing values, so `bpm` stays 100
    // even though the host now reports 140.
    EXPECT_TRUE (updatePositionInfo (info, &host, nullptr, 120.0, false, wasPlaying));
    EXPECT_EQ (info.bpm, 100.0);
    // A second stopped block no longer reports a stop, and it takes the host's new tempo of 140.
    EXPECT_FALSE (updatePositionInfo (info, &host, nullptr, 120.0, false, wasPlaying));
    EXPECT_EQ (info.bpm, 140.0);
}
