#include "engine/SessionModeManager.h"
#include "support/AllocationCounter.h"
#include "support/ControllerRig.h"
#include "support/FakePlayHead.h"

#include <cmath>
#include "support/LooperRig.h"
#include "resources/EmbeddedResources.h"

#include <gtest/gtest.h>

namespace
{
// Not `rate`: inside the rig that name is the base rig's member, unset while the base is built.
constexpr double clickRate = 48000.0;
constexpr int block = 512;

struct MetronomeRig : LooperRig
{
    MetronomeRig() : LooperRig (clickRate, block)
    {
        set (MetronomeProcessor::paramID, 1.0f);
        clock.playing = true;
    }

    MetronomeProcessor& metronome() { return *looper.metronome; }

    /** One block of silence through the metronome at the clock's position; the clock moves on. */
    juce::AudioBuffer<float> click (int n = block)
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        metronome().process (b, &clock);
        clock.advance (n, clickRate);
        return b;
    }

    FakePlayHead clock;
};

bool isSilent (const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    to = to < 0 ? b.getNumSamples() : to;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            if (b.getSample (c, i) != 0.0f)
                return false;
    return true;
}

/** The click as the metronome renders it from a beat at the block's first sample. */
juce::AudioBuffer<float> referenceClick()
{
    MetronomeRig rig;
    rig.clock.ppq = 4.0;
    return rig.click();
}
} // namespace

TEST (Metronome, theFirstClickFallsOnTheNextBeatWithinTheBlock)
{
    const auto reference = referenceClick();
    ASSERT_FALSE (isSilent (reference));

    struct Case { double ppq; int offset; };
    for (const auto& k : { Case { 3.75, -1 }, Case { 3.99609375, 93 }, Case { 4.0, 0 } })
    {
        MetronomeRig rig;
        rig.clock.ppq = k.ppq;
        const auto out = rig.click();
        if (k.offset < 0)
        {
            EXPECT_TRUE (isSilent (out)) << k.ppq; // the next beat is 6000 samples away
            continue;
        }
        EXPECT_TRUE (isSilent (out, 0, k.offset)) << k.ppq;
        for (int c = 0; c < 2; ++c)
            for (int i = k.offset; i < block; ++i)
                ASSERT_EQ (out.getSample (c, i), reference.getSample (0, i - k.offset)) << k.ppq << " sample " << i;
    }
}

TEST (Metronome, aHostsExtremeTempoOrPositionNeverClicksByAccident)
{
    // A tempo so small that the next beat lies beyond any integer, or a position that is not a
    // number: the block stays silent (and nothing overflows on the way there).
    struct Case { double bpm, ppq; };
    for (const auto& k : { Case { 1.0e-300, 3.5 }, Case { 4.9e-324, 0.25 }, Case { 120.0, std::nan ("") } })
    {
        MetronomeRig rig;
        rig.clock.bpm = k.bpm;
        rig.clock.ppq = k.ppq;
        EXPECT_TRUE (isSilent (rig.click())) << k.bpm << " " << k.ppq;
    }
}

TEST (Metronome, clicksOncePerBeatOverABarOfThreeAndOfFour)
{
    const auto reference = referenceClick();
    int firstSound = 0;
    while (firstSound < block - 1 && reference.getSample (0, firstSound) == 0.0f)
        ++firstSound;

    for (int numerator : { 3, 4 })
    {
        MetronomeRig rig;
        rig.clock.numerator = numerator;
        rig.clock.ppq = 0.0;
        const int beat = 24000; // 120 BPM at 48 kHz
        std::vector<int> onsets;
        int lastSound = -100000;
        // Blocks over the whole bar; the block that holds the bar's last sample also holds the
        // next bar's first beat, which is not counted.
        const int bar = numerator * beat;
        for (int b = 0; b * block < bar; ++b)
        {
            const auto out = rig.click();
            for (int i = 0; i < block && b * block + i < bar; ++i)
                if (out.getSample (0, i) != 0.0f)
                {
                    const int at = b * block + i;
                    if (at - lastSound > 4800)
                        onsets.push_back (at);
                    lastSound = at;
                }
        }
        ASSERT_EQ ((int) onsets.size(), numerator);
        for (int k = 0; k < numerator; ++k)
            EXPECT_NEAR (onsets[(size_t) k], k * beat + firstSound, 1) << numerator << " beat " << k;
    }
}

TEST (Metronome, staysSilentWhereItShouldAndCutsARingingClick)
{
    struct Case
    {
        const char* name;
        std::function<void (MetronomeRig&, bool)> silence;
    };
    const Case cases[] {
        { "switched off", [] (MetronomeRig& r, bool on) { r.set (MetronomeProcessor::paramID, on ? 0.0f : 1.0f); } },
        { "master recording", [] (MetronomeRig& r, bool on) { r.transport().armRecording (on); } },
        { "session mode", [] (MetronomeRig& r, bool on) { r.looper.controller->getSessionModeManager().sessionMode = on ? 1 : 0; } },
    };
    for (const auto& k : cases)
    {
        MetronomeRig rig;
        rig.clock.ppq = 4.0;
        ASSERT_FALSE (isSilent (rig.click())) << k.name;
        k.silence (rig, true);
        EXPECT_TRUE (isSilent (rig.click())) << k.name; // the ringing click stops at once
        EXPECT_FALSE (rig.metronome().isSounding()) << k.name;
        rig.clock.ppq = 5.0;
        EXPECT_TRUE (isSilent (rig.click())) << k.name; // no click on the beat either
        k.silence (rig, false);
        EXPECT_TRUE (isSilent (rig.click())) << k.name; // the cut click does not come back
        rig.clock.ppq = 6.0;
        EXPECT_FALSE (isSilent (rig.click())) << k.name; // the next beat clicks again
    }

    // An overdub arms the transport with its master flag: the metronome rests while it runs.
    {
        MetronomeRig rig;
        rig.transport().armRecording (true);
        rig.clock.ppq = 4.0;
        EXPECT_TRUE (isSilent (rig.click()));
    }

    // A stopped host starts no click but lets one ring out; a position without a musical
    // position, a tempo or a playing flag gives none.
    MetronomeRig rig;
    rig.clock.ppq = 4.0;
    rig.click();
    rig.clock.playing = false;
    EXPECT_FALSE (isSilent (rig.click()));
    rig.clock.ppq = 8.0;
    for (int i = 0; i < 40; ++i)
        rig.click();
    rig.clock.ppq = 9.0;
    EXPECT_TRUE (isSilent (rig.click()));

    for (int missing = 0; missing < 3; ++missing)
    {
        MetronomeRig r;
        r.clock.ppq = 4.0;
        if (missing == 0) r.clock.ppq.reset();
        if (missing == 1) r.clock.bpm.reset();
        if (missing == 2) r.clock.hasPlayingFlag = false;
        EXPECT_TRUE (isSilent (r.click())) << missing;
    }
}

TEST (Metronome, addsTheClickAtFullLevelIntoEveryChannelWithoutAllocating)
{
    // The click is the embedded sample played a note of 20 semitones above its root, velocity 1.
    int size = 0;
    const char* data = EmbeddedResources::findResource ("base_click_wav", size);
    ASSERT_NE (data, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> sample ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&sample, 0, sample.getNumSamples(), 0, true, true);
    const double ratio = std::pow (2.0, 20.0 / 12.0) * reader->sampleRate / clickRate;

    MetronomeRig rig;
    rig.clock.ppq = 4.0;
    juce::AudioBuffer<float> out (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            out.setSample (c, i, 0.25f - 0.001f * (float) i * (c == 0 ? 1.0f : -1.0f));
    const auto input = out;
    {
        AllocationCounter counter;
        rig.metronome().process (out, &rig.clock);
        EXPECT_EQ (counter.count(), 0u);
    }

    for (int i = 0; i < block; ++i)
    {
        const double position = i * ratio;
        const int p = (int) position;
        if (p + 1 >= sample.getNumSamples())
            break;
        const float alpha = (float) (position - p);
        const int last = sample.getNumChannels() - 1;
        const float l = sample.getSample (0, p) * (1.0f - alpha) + sample.getSample (0, p + 1) * alpha;
        const float r = sample.getSample (last, p) * (1.0f - alpha) + sample.getSample (last, p + 1) * alpha;
        const float clickValue = sample.getNumChannels() > 1 ? (l + r) * 0.5f : l;
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (out.getSample (c, i), input.getSample (c, i) + clickValue, 1e-6f) << "channel " << c << " sample " << i;
    }

    // Later blocks, with and without a beat, allocate nothing either.
    AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        rig.metronome().process (out, &rig.clock);
        rig.clock.advance (block, clickRate);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// Through the whole processor: the metronome rests while the transport records with its master
// flag, which a master recording and every overdub set, and clicks from the first block after.
TEST (Metronome, restsThroughAMasterRecordingAndAnOverdubAndClicksInTheFirstBlockAfter)
{
    ControllerRig rig;
    rig.input = LooperRig::silence; // the output is the click alone
    rig.set (MetronomeProcessor::paramID, 1.0f);
    rig.head.playing = true;

    // Half a beat of blocks (no beat, a click before rings out), then one block from a beat.
    auto clicksOnBeat = [&rig] (double beat) {
        rig.head.ppq = beat - 0.5;
        rig.blocks (6);
        rig.head.ppq = beat;
        const bool heard = ! isSilent (rig.process());
        rig.settle();
        return heard;
    };

    EXPECT_TRUE (clicksOnBeat (1.0));
    rig.request (ActionID::RecordMaster);
    rig.settle();
    EXPECT_TRUE (rig.transport().isMaster());
    EXPECT_FALSE (clicksOnBeat (2.0));
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Recording);
    rig.request (ActionID::Play); // ends the master recording
    rig.settle();
    EXPECT_FALSE (rig.history().isEmpty());
    rig.head.ppq = 3.0;
    EXPECT_FALSE (isSilent (rig.process())) << "the first block after the recording";
    rig.settle();

    rig.request (ActionID::Overdub);
    rig.settle();
    EXPECT_FALSE (clicksOnBeat (4.0));
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Overdubbing);
    rig.request (ActionID::Play); // ends the overdub
    rig.settle();
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Playing);
    EXPECT_TRUE (clicksOnBeat (5.0));
}
