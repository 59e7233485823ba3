// Stop and clear fades: the ramp, its end on the message thread, cancellation and custom
// lengths, on their own and through the processor and its controller.
#include <gtest/gtest.h>

#include "engine/AudioThruManager.h"
#include "engine/FadeManager.h"
#include "processor/LooperController.h"
#include "support/AllocationCounter.h"
#include "support/LooperRig.h"
#include "ui/PluginEditor.h"

#include <thread>

namespace
{
/** A fade manager over the processor's fade parameters, following a broadcaster of its own. */
struct FadeFixture
{
    FadeFixture()
    {
        fade.setSampleRate (1000.0);
        buffer.setSize (1, 1024);
    }

    /** One block of ones; returns it. */
    juce::AudioBuffer<float>& block (int n)
    {
        buffer.setSize (1, n, false, false, true);
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, 1.0f);
        fade.process (buffer);
        return buffer;
    }

    Looper looper;
    juce::ChangeBroadcaster transport;
    FadeManager fade { looper.parameters, transport };
    juce::AudioBuffer<float> buffer;
    int stops = 0;
};
} // namespace

TEST (FadeManager, choiceIndexToSeconds)
{
    const std::pair<int, double> cases[] { { -1, 1.0 }, { 0, 0.5 }, { 1, 1.0 }, { 5, 5.0 }, { 10, 10.0 }, { 11, 15.0 }, { 12, 20.0 }, { 19, 55.0 } };
    for (const auto& [index, seconds] : cases)
        EXPECT_EQ (FadeManager::choiceToSeconds (index), seconds) << index;
}

TEST (FadeManager, rampsLinearlyHoldsSilenceAndCompletesOnceOnTheMessageThread)
{
    FadeFixture f;
    f.fade.startFade ([&] { ++f.stops; }, FadeManager::stopFade); // index 0: 0.5 s = 500 samples
    EXPECT_EQ (f.fade.getRemaining(), 500);
    f.fade.startFade ([&] { f.stops += 100; }, FadeManager::stopFade); // during a fade: ignored
    EXPECT_EQ (f.fade.getRemaining(), 500);

    std::vector<float> out;
    for (int b = 0; b < 4; ++b)
    {
        const auto& block = f.block (128);
        for (int i = 0; i < 128; ++i)
            out.push_back (block.getSample (0, i));
    }
    for (int i = 0; i < 500; ++i)
        ASSERT_NEAR (out[(size_t) i], 1.0f - (float) i / 500.0f, 1e-5f) << i;
    for (size_t i = 500; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << "never below silence, sample " << i;

    // On the message thread the completion ran at once, then the gain came back.
    EXPECT_EQ (f.stops, 1);
    EXPECT_FALSE (f.fade.isFading());
    EXPECT_EQ (f.fade.getGain(), 1.0f);
}

TEST (FadeManager, theEndOfAFadeOnTheAudioThreadCompletesThereAndItsFollowUpReachesTheMessageThreadLate)
{
    FadeFixture f;
    int followUps = 0;
    f.fade.startFade ([&] { ++f.stops; }, FadeManager::clearFade, [&] { ++followUps; });

    // The queue makes a producer for the first thread that ever posts to it; a host's audio
    // thread pays that once, long before a fade. Pay it here outside the count.
    std::thread ([&] { f.looper.mainThreadAction->call ([] {}); }).join();
    f.looper.mainThreadAction->drain();

    size_t allocations = 0;
    auto audioBlock = [&] {
        std::thread audio ([&] {
            AllocationCounter counter;
            f.block (256);
            allocations += counter.count();
        });
        audio.join();
    };
    audioBlock();
    EXPECT_EQ (f.stops, 0);
    audioBlock(); // the ramp ends in this block: the completion runs in it, on the audio thread
    EXPECT_EQ (f.stops, 1);
    EXPECT_FALSE (f.fade.isFading());
    EXPECT_EQ (f.buffer.getSample (0, 255), 0.0f);
    audioBlock();
    for (int i = 0; i < 256; ++i) // 25 ms at 1000 Hz
        ASSERT_NEAR (f.buffer.getSample (0, i), std::min (1.0f, (float) (i + 1) / 25.0f), 1e-6f)
            << "back to full gain from the next block on, over 25 ms: sample " << i;
    EXPECT_EQ (followUps, 0);
    f.looper.mainThreadAction->drain();
    EXPECT_EQ (followUps, 1);

    // A queue that is full drops the follow-up's post: the next blocks post it again, until the
    // message thread, back, runs it once.
    std::thread ([&] {
        for (int i = 0; i < 1100; ++i)
            f.looper.mainThreadAction->call ([] {});
    }).join();
    f.fade.startFade ([&] { ++f.stops; }, FadeManager::stopFade, [&] { followUps += 10; });
    for (int b = 0; b < 4; ++b)
        audioBlock();
    EXPECT_EQ (f.stops, 2);
    f.looper.mainThreadAction->drain();
    EXPECT_EQ (followUps, 1) << "its posts met a full queue";
    audioBlock();
    f.looper.mainThreadAction->drain();
    EXPECT_EQ (followUps, 11);
    audioBlock();
    f.looper.mainThreadAction->drain();
    EXPECT_EQ (followUps, 11) << "each follow-up runs once";
    EXPECT_EQ (allocations, 0u);
}

TEST (FadeManager, aTransportChangeCancelsAndCustomLengthsServeOneFade)
{
    FadeFixture f;
    f.fade.startFade ([&] { ++f.stops; }, FadeManager::stopFade);
    f.block (100);
    f.transport.sendSynchronousChangeMessage();
    EXPECT_FALSE (f.fade.isFading());
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ (f.block (100).getSample (0, 99), 1.0f);
    EXPECT_EQ (f.stops, 0) << "a cancelled fade never completes";

    // Custom lengths, including ones that are no length at all: each ends in the next block.
    for (double seconds : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (seconds);
        const int before = f.stops;
        f.fade.setCustomFadeTime (seconds);
        f.fade.startFade ([&] { ++f.stops; }, FadeManager::stopFade);
        EXPECT_EQ (f.block (64).getSample (0, 1), 0.0f);
        EXPECT_EQ (f.stops, before + 1);
    }

    f.fade.setCustomFadeTime (0.1);
    f.fade.startFade ([&] { ++f.stops; }, FadeManager::stopFade);
    EXPECT_EQ (f.fade.getRemaining(), 100);
    f.block (200);
    f.fade.startFade ([&] { ++f.stops; }, FadeManager::stopFade);
    EXPECT_EQ (f.fade.getRemaining(), 500) << "the custom length served one fade";
}

//==============================================================================

namespace
{
struct FadeRig : LooperRig
{
    explicit FadeRig (int blockSize = 512) : LooperRig (48000.0, blockSize)
    {
        setChoice ("looq_quantize", 0);
        input = [this] (juce::AudioBuffer<float>& b, long long) { b.clear(); if (level != 0.0f) for (int c = 0; c < b.getNumChannels(); ++c) juce::FloatVectorOperations::fill (b.getWritePointer (c), level, b.getNumSamples()); };
    }

    LooperController& controller() { return *looper.controller; }

    void settle()
    {
        drain();
        transport().dispatchPendingMessages();
        looper.fadeManager.dispatchPendingMessages();
        history().undoRedo.dispatchPendingMessages();
    }

    /** A two-second loop of DC 0.5, playing, with silence at the input afterwards. */
    void recordDcLoop()
    {
        level = 0.5f;
        controller().performAction (ActionID::Record, ActionSource::GUIAction);
        processUntil (index + 96000);
        controller().performAction (ActionID::Play, ActionSource::GUIAction);
        level = 0.0f;
        settle();
        for (int i = 0; i < 20; ++i) // well inside the loop, past its edge fade
            process();
        settle();
    }

    float level = 0.0f;
};
} // namespace

TEST (Fades, aDcLoopFadingToStopFallsLinearlyThenStopsWithoutAllocating)
{
    FadeRig rig;
    rig.recordDcLoop();
    ASSERT_EQ (rig.transport().getState(), TransportState::Playing);
    ASSERT_NEAR (rig.process().getSample (0, 0), 0.5f, 1e-6f);

    rig.setChoice (FadeManager::stopFadeParamID, 0); // 0.5 s: 24000 samples, ends in the 47th block
    rig.settle();
    rig.controller().performAction (ActionID::FadeToStop, ActionSource::GUIAction);
    rig.settle();
    EXPECT_FALSE (rig.controller().isActionEnabled (ActionID::FadeToStop)) << "disabled while fading";
    EXPECT_TRUE (rig.controller().isActionWaiting (ActionID::FadeToStop));

    rig.onAudioThread = true;
    rig.audioThreadAllocations = 0;
    std::vector<float> out;
    for (int b = 0; b < 47; ++b)
    {
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing) << "block " << b;
        const auto& block = rig.process();
        for (int i = 0; i < block.getNumSamples(); ++i)
            out.push_back (block.getSample (1, i));
    }
    EXPECT_EQ (rig.audioThreadAllocations, 0u);
    for (int i = 0; i < 24000; ++i)
        ASSERT_NEAR (out[(size_t) i], 0.5f * (1.0f - (float) i / 24000.0f), 2e-5f) << i;
    for (size_t i = 24000; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;

    // The 47th block's end was carried to the message thread and drained after it.
    EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
    rig.settle();
    EXPECT_FALSE (rig.controller().isActionWaiting (ActionID::FadeToStop));
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Stopped);
    EXPECT_FALSE (rig.history().isEmpty());
}

TEST (Fades, fadeToClearClearsAtItsEndAndAnOverdubCancelsAFade)
{
    FadeRig rig;
    rig.recordDcLoop();
    rig.controller().performAction (ActionID::MuteOn, ActionSource::GUIAction);
    rig.setChoice (FadeManager::clearFadeParamID, 0);

    // An overdub started during a fade cancels it: full gain again, no completion.
    rig.controller().performAction (ActionID::FadeToStop, ActionSource::GUIAction);
    rig.process();
    rig.controller().performAction (ActionID::Overdub, ActionSource::GUIAction);
    rig.settle();
    EXPECT_FALSE (rig.looper.fadeManager.isFading());
    for (int i = 0; i < 60; ++i)
        rig.process();
    rig.settle();
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Overdubbing);
    EXPECT_TRUE (rig.controller().isActionWaiting (ActionID::FadeToStop));

    // A fade to clear while overdubbing.
    rig.controller().performAction (ActionID::FadeToClear, ActionSource::GUIAction);
    rig.settle();
    rig.onAudioThread = true;
    rig.audioThreadAllocations = 0;
    for (int b = 0; b < 46; ++b)
        rig.process();
    EXPECT_FALSE (rig.history().isEmpty());
    rig.process();
    EXPECT_EQ (rig.audioThreadAllocations, 0u);
    rig.settle();
    EXPECT_TRUE (rig.history().isEmpty());
    EXPECT_EQ (rig.controller().getLooperState(), LooperState::Cleared);
    EXPECT_FALSE (rig.controller().isActionWaiting (ActionID::FadeToClear));
    EXPECT_EQ (rig.looper.parameters.getParameter ("solomute_mute")->getValue(), 0.0f);
    EXPECT_EQ (rig.looper.fadeManager.getGain(), 1.0f);
}

// An offline host processes its blocks on the message thread. There a clear fade's end, which
// stops the transport, announces the stop at once, on the same thread and inside the block that
// ends the fade; the announcement comes back to the fade manager, which must not wait for the
// lock its own block holds. Found by the pedal fuzzer as a block that never returned.
TEST (Fades, aFadeToClearThatEndsInABlockProcessedOnTheMessageThreadClearsAndReturns)
{
    for (const int fadeKind : { FadeManager::clearFade, FadeManager::stopFade })
    {
        SCOPED_TRACE (fadeKind == FadeManager::clearFade ? "to clear" : "to stop");
        FadeRig rig;
        rig.recordDcLoop();
        rig.setChoice (fadeKind == FadeManager::clearFade ? FadeManager::clearFadeParamID : FadeManager::stopFadeParamID, 0);
        rig.settle();
        rig.controller().performAction (fadeKind == FadeManager::clearFade ? ActionID::FadeToClear : ActionID::FadeToStop,
                                        ActionSource::GUIAction);
        ASSERT_TRUE (rig.looper.fadeManager.isFading());
        for (int b = 0; b < 47; ++b) // 24000 samples: the ramp ends in the 47th block
            rig.process();
        rig.settle();
        EXPECT_FALSE (rig.looper.fadeManager.isFading());
        EXPECT_EQ (rig.looper.fadeManager.getGain(), 1.0f);
        EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
        EXPECT_EQ (rig.history().isEmpty(), fadeKind == FadeManager::clearFade);
        EXPECT_EQ (rig.controller().getLooperState(),
                   fadeKind == FadeManager::clearFade ? LooperState::Cleared : LooperState::Stopped);

        // The looper goes on as usual: a cleared one records, a stopped one plays.
        const bool cleared = fadeKind == FadeManager::clearFade;
        rig.controller().performAction (cleared ? ActionID::Record : ActionID::Play, ActionSource::GUIAction);
        rig.processBlocks (4);
        rig.settle();
        EXPECT_EQ (rig.transport().getState(), cleared ? TransportState::Recording : TransportState::Playing);
    }
}

// A host holds its message thread up for seconds, and the main-thread queue is full, when a
// fade ends: the audio thread stops or clears the looper itself in the block where the fade
// ends. The looper is usable at once (a new fade starts, a stopped loop plays again from its
// start, a cleared looper records a new loop from its first sample), and once the message
// thread is back the controller catches up with all of it.
TEST (Fades, aFadeThatEndsWhileTheMessageThreadIsHeldUpTakesEffectOnTheAudioThread)
{
    for (const bool toClear : { false, true })
    {
        SCOPED_TRACE (toClear);
        FadeRig rig;
        rig.recordDcLoop();
        if (toClear)
            rig.controller().performAction (ActionID::MuteOn, ActionSource::GUIAction); // the clear unmutes
        rig.setChoice (FadeManager::stopFadeParamID, 0); // 0.5 s: 24000 samples, ends in the 47th block
        rig.setChoice (FadeManager::clearFadeParamID, 0);
        rig.settle();
        rig.controller().performAction (toClear ? ActionID::FadeToClear : ActionID::FadeToStop, ActionSource::GUIAction);
        rig.settle();

        rig.onAudioThread = true;
        rig.messageThreadStalled = true;
        rig.warmUpQueueForOtherThreads();
        rig.fillMainThreadQueue();
        rig.audioThreadAllocations = 0;
        for (int b = 0; b < 47; ++b)
            rig.process();
        EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
        EXPECT_EQ (rig.history().isEmpty(), toClear);
        EXPECT_FALSE (rig.looper.fadeManager.isFading());
        EXPECT_EQ (rig.looper.fadeManager.getGain(), 1.0f);
        for (int b = 0; b < 150; ++b) // three seconds more of a held message thread
            rig.process();
        EXPECT_EQ (rig.output.getMagnitude (0, rig.output.getNumSamples()), 0.0f);

        if (toClear)
        {
            // A new first loop, still without the message thread: it records from its first sample.
            rig.level = 0.25f;
            rig.transport().armRecording (false);
            rig.processBlocks (8);
            rig.level = 0.0f;
            ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
            const auto* layer = rig.history().getAudioLayer();
            for (int i = 0; i < 8 * 512; ++i)
                ASSERT_EQ (layer->getSample (0, i), 0.25f) << "sample " << i;
        }
        else
        {
            // Played again, it starts from the loop's start: the edge fade-in, then the loop.
            rig.transport().togglePlay (false);
            const auto& out = rig.process();
            EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
            EXPECT_EQ (out.getSample (0, 0), 0.0f);
            EXPECT_NEAR (out.getSample (0, 511), 0.5f * 511.0f / 720.0f, 1e-5f);
            rig.transport().stop();
        }

        // Usable again at once: the next fade starts (and is cancelled again).
        rig.looper.fadeManager.startFade ([] {}, FadeManager::stopFade);
        EXPECT_TRUE (rig.looper.fadeManager.isFading());
        rig.looper.fadeManager.reset();
        EXPECT_EQ (rig.audioThreadAllocations, 0u);

        // The message thread comes back and catches up: the queue it drains held no
        // completion (it was full), yet the next blocks carry the announcements to it.
        rig.settle();
        for (int b = 0; b < 4; ++b)
        {
            rig.process();
            rig.settle();
        }
        EXPECT_FALSE (rig.looper.fadeManager.isFading());
        EXPECT_EQ (rig.looper.fadeManager.getGain(), 1.0f);
        EXPECT_EQ (rig.history().isEmpty(), toClear);
        // (After a clear, the new first loop records on.)
        EXPECT_EQ (rig.controller().getLooperState(), toClear ? LooperState::Recording : LooperState::Stopped);
        EXPECT_FALSE (rig.controller().isActionWaiting (toClear ? ActionID::FadeToClear : ActionID::FadeToStop));
        EXPECT_EQ (rig.looper.parameters.getParameter ("solomute_mute")->getValue(), 0.0f);
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 0);
    }
}

//==============================================================================

namespace
{
/** What a musician plays on: a 110 Hz tone around 0.3 that never rests at zero, the right
    channel a little later in its period than the left. A gain that jumps shows as a step many
    times larger than any step of the tone itself. */
float playedTone (long long k, int channel)
{
    const double phase = 2.0 * juce::MathConstants<double>::pi * 110.0 * (double) k / 48000.0 + (channel == 0 ? 0.0 : 1.5);
    return (float) (0.3 + 0.2 * std::sin (phase));
}

/** A looper whose input and output are kept sample by sample from the moment it is asked to. */
struct SteppedOutputRig : FadeRig
{
    explicit SteppedOutputRig (int blockSize) : FadeRig (blockSize)
    {
        input = [] (juce::AudioBuffer<float>& b, long long first) {
            for (int c = 0; c < b.getNumChannels(); ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (c, i, playedTone (first + i, c));
        };
    }

    /** One block, the message thread then running what it was handed, as between a host's
        blocks. */
    void step()
    {
        const auto& out = process();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                heard[c].push_back (out.getSample (c, i));
                played[c].push_back (lastInput.getSample (c, i));
            }
        settle();
    }

    /** The sample kept for an absolute index. */
    size_t at (long long k) const { return (size_t) (k - keptFrom); }

    /** The largest sample-to-sample step over both channels in [from, to) (absolute indices). */
    static float largestStep (const std::vector<float> (&signal)[2], size_t from, size_t to)
    {
        float largest = 0.0f;
        for (const auto& channel : signal)
            for (size_t i = from + 1; i < to; ++i)
                largest = std::max (largest, std::abs (channel[i] - channel[i - 1]));
        return largest;
    }

    long long keptFrom = 0;
    std::vector<float> heard[2], played[2];
};
} // namespace

// The end of a fade, however it ends (the loop stopped, the loop cleared, the fade cancelled by
// an overdub), never steps the output: with audio thru the input that the thru rule lets
// through afterwards comes back with a short ramp, and what the loop leaves behind falls no
// faster than the fade. Host blocks that divide the fade's 24000 samples and blocks that do not.
TEST (Fades, theOutputNeverStepsWhenAFadeEnds)
{
    enum class End { stopped, cleared, cancelledByAnOverdub };
    for (const auto end : { End::stopped, End::cleared, End::cancelledByAnOverdub })
        for (const int thru : { AudioThruManager::ALWAYS, AudioThruManager::WHEN_RECORDING, AudioThruManager::NEVER,
                                AudioThruManager::WHEN_NOT_PLAYING })
            for (const int blockSize : { 64, 441, 480, 512 })
            {
                // An overdub lets the input in at once where the thru rule hears it only while
                // recording: that step is the overdub's, with or without a fade.
                if (end == End::cancelledByAnOverdub && (thru == AudioThruManager::WHEN_RECORDING || thru == AudioThruManager::WHEN_NOT_PLAYING))
                    continue;
                SCOPED_TRACE (testing::Message() << "end " << (int) end << ", thru " << thru << ", blocks of " << blockSize);
                SteppedOutputRig rig (blockSize);
                rig.setChoice (AudioThruManager::paramID, thru);
                rig.setChoice (FadeManager::stopFadeParamID, 0); // 0.5 s: 24000 samples
                rig.setChoice (FadeManager::clearFadeParamID, 0);

                // A two-second loop of the tone, playing on while the musician plays on.
                rig.controller().performAction (ActionID::Record, ActionSource::GUIAction);
                rig.processUntil (rig.index + 96000);
                rig.controller().performAction (ActionID::Play, ActionSource::GUIAction);
                rig.settle();
                for (int b = 0; b < 4096 / blockSize + 1; ++b)
                    rig.step();
                ASSERT_EQ (rig.transport().getState(), TransportState::Playing);
                rig.keptFrom = rig.index;
                for (auto& c : rig.heard)
                    c.clear();
                for (auto& c : rig.played)
                    c.clear();

                const long long fadeStart = rig.index;
                rig.controller().performAction (end == End::cleared ? ActionID::FadeToClear : ActionID::FadeToStop,
                                                ActionSource::GUIAction);
                ASSERT_TRUE (rig.looper.fadeManager.isFading());

                // Where the fade ends: where its ramp reaches silence, or where the overdub
                // cancels it, half way down.
                long long fadeEnd = fadeStart + 24000;
                if (end == End::cancelledByAnOverdub)
                {
                    while (rig.index < fadeStart + 12000)
                        rig.step();
                    fadeEnd = rig.index;
                    rig.controller().performAction (ActionID::Overdub, ActionSource::GUIAction);
                    rig.settle();
                    ASSERT_FALSE (rig.looper.fadeManager.isFading());
                }
                while (rig.index < fadeEnd + 9600)
                    rig.step();

                switch (end)
                {
                    case End::stopped: EXPECT_EQ (rig.controller().getLooperState(), LooperState::Stopped); break;
                    case End::cleared: EXPECT_EQ (rig.controller().getLooperState(), LooperState::Cleared); break;
                    case End::cancelledByAnOverdub: EXPECT_EQ (rig.controller().getLooperState(), LooperState::Overdubbing); break;
                }

                // From 50 ms before the end to 200 ms after it. What is heard is at most the
                // loop and the input together, each moving no faster than the tone; a gain
                // that jumps moves the output by a tenth or more in one sample.
                const auto from = rig.at (fadeEnd - 2400), to = rig.at (fadeEnd + 9600);
                const float tone = SteppedOutputRig::largestStep (rig.played, from, to);
                const float heard = SteppedOutputRig::largestStep (rig.heard, from, to);
                EXPECT_LE (heard, 3.0f * tone) << "the tone steps by " << tone;

                // Once the looper has stopped or cleared, the thru rule decides alone: after a
                // short ramp the input is heard as it is played, or nothing is.
                if (end != End::cancelledByAnOverdub)
                {
                    const bool inputPasses = thru == AudioThruManager::ALWAYS || thru == AudioThruManager::WHEN_NOT_PLAYING;
                    for (int c = 0; c < 2; ++c)
                        for (auto k = rig.at (fadeEnd + 4800); k < to; ++k)
                            ASSERT_EQ (rig.heard[c][k], inputPasses ? rig.played[c][k] : 0.0f) << "channel " << c << ", sample " << k;
                }
            }
}

//==============================================================================

namespace
{
/** The text of every fade choice, in index order. */
const char* const fadeChoiceTexts[] { "0.5s", "1s", "2s", "3s", "4s", "5s", "6s", "7s", "8s", "9s",
                                      "10s", "15s", "20s", "25s", "30s", "35s", "40s", "45s", "50s", "55s" };
} // namespace

// What the host and the settings panel show for each choice of "Stop Fade Time" and "Clear Fade
// Time" is the length the fade then lasts on the output: from the block in which it is asked
// for to the last sample the loop is heard in.
TEST (Fades, everyFadeChoiceIsNamedForTheLengthItLastsOnTheOutput)
{
    FadeRig rig (4096); // long blocks: the longest fade lasts 55 s
    auto editor = std::unique_ptr<PluginEditor> (dynamic_cast<PluginEditor*> (rig.looper.createEditor()));
    ASSERT_NE (editor, nullptr);

    for (const int kind : { FadeManager::stopFade, FadeManager::clearFade })
    {
        const char* id = kind == FadeManager::stopFade ? FadeManager::stopFadeParamID : FadeManager::clearFadeParamID;
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (rig.looper.parameters.getParameter (id));
        ASSERT_NE (parameter, nullptr);
        ASSERT_EQ (parameter->choices.size(), (int) std::size (fadeChoiceTexts));
        juce::ComboBox* box = nullptr;
        for (auto& [boxID, b] : editor->getSettingsPanel().getComboBoxes())
            if (boxID == id)
                box = b;
        ASSERT_NE (box, nullptr);

        for (int index = 0; index < (int) std::size (fadeChoiceTexts); ++index)
        {
            SCOPED_TRACE (testing::Message() << id << " index " << index);
            rig.setChoice (id, index);

            // What a host shows (the parameter's text for its value, which the CLAP layer
            // hands out) and what the panel offers and shows.
            const juce::String text = fadeChoiceTexts[index];
            EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getText (parameter->convertTo0to1 ((float) index), 1024), text);
            EXPECT_EQ (parameter->getCurrentValueAsText(), text);
            EXPECT_EQ (box->getItemText (index), text);
            EXPECT_EQ (box->getText(), text);

            // A playing loop of DC 0.5 and a silent input: the output is the loop until the
            // fade has silenced it and stopped or cleared the looper.
            if (rig.transport().getState() != TransportState::Playing)
            {
                if (rig.history().isEmpty())
                    rig.recordDcLoop();
                else
                {
                    rig.controller().performAction (ActionID::Play, ActionSource::GUIAction);
                    rig.settle();
                    rig.processBlocks (4);
                }
            }
            ASSERT_EQ (rig.transport().getState(), TransportState::Playing);

            const long long asked = rig.index;
            rig.controller().performAction (kind == FadeManager::stopFade ? ActionID::FadeToStop : ActionID::FadeToClear,
                                            ActionSource::GUIAction);
            ASSERT_TRUE (rig.looper.fadeManager.isFading());
            long long lastHeard = -1;
            while (rig.transport().getState() == TransportState::Playing && rig.index < asked + 60 * 48000)
            {
                const auto& out = rig.process();
                for (int i = 0; i < out.getNumSamples(); ++i)
                    if (out.getSample (0, i) != 0.0f)
                        lastHeard = rig.index - out.getNumSamples() + i;
                rig.settle();
            }
            rig.processBlocks (2); // nothing more is heard
            EXPECT_EQ (rig.output.getMagnitude (0, rig.output.getNumSamples()), 0.0f);
            EXPECT_EQ (rig.history().isEmpty(), kind == FadeManager::clearFade);

            // The length the host's text and the panel's name, against the length heard.
            for (const auto& shown : { parameter->getCurrentValueAsText(), box->getText() })
            {
                ASSERT_TRUE (shown.endsWith ("s")) << shown;
                const double namedSeconds = shown.dropLastCharacters (1).getDoubleValue();
                EXPECT_EQ (lastHeard + 1 - asked, (long long) (namedSeconds * 48000.0)) << "shown as " << shown;
            }
        }
    }
}

// A state saved with the earlier names of the fade choices ("1s" to "20s") holds their
// indices, which keep their lengths: it loads to the same choices, now named for them.
TEST (Fades, aStateSavedBeforeTheChoicesWereRenamedKeepsItsFadeLengths)
{
    Looper looper;
    const std::string saved = R"(<Parameters resize_pct="1.3"><PARAM id="stop_fade_length_param" value="11.0"/>)"
                              R"(<PARAM id="clear_fade_length_param" value="19.0"/></Parameters>)";
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356); // the framework's binary header for an XML state
    out.writeInt ((int) saved.size());
    out.write (saved.data(), saved.size());
    out.writeByte (0);
    looper.setStateInformation (out.getData(), (int) out.getDataSize());

    const std::tuple<const char*, int, const char*> cases[] { { FadeManager::stopFadeParamID, 11, "15s" },
                                                              { FadeManager::clearFadeParamID, 19, "55s" } };
    for (const auto& [id, index, text] : cases)
    {
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (looper.parameters.getParameter (id));
        EXPECT_EQ (parameter->getIndex(), index) << id;
        EXPECT_EQ (parameter->getCurrentValueAsText(), juce::String (text)) << id;
        EXPECT_EQ (FadeManager::choiceToSeconds (index), juce::String (text).getDoubleValue()) << id;
    }
}
