#include <gtest/gtest.h>

#include "engine/AudioThruManager.h"
#include "engine/LoopLengthManager.h"
#include "support/LooperRig.h"

#include <cmath>

#include <limits>

TEST (LoopLength, secondsForEveryChoiceAndMeter)
{
    using M = LoopLengthManager;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        int mode;
        double bpm;
        int numerator;
        double seconds;
    } cases[] {
        { M::FREE, 120.0, 4, -1.0 },
        { M::Whole1_BAR, 120.0, 4, 2.0 },
        { M::Whole2_BARS, 120.0, 4, 4.0 },
        { M::Whole4_BARS, 120.0, 4, 8.0 },
        { M::Whole8_BARS, 120.0, 4, 16.0 },
        { M::Whole16_BARS, 120.0, 4, 32.0 },
        { M::Whole1_BAR, 90.0, 3, 2.0 },
        { M::Whole2_BARS, 90.0, 3, 4.0 },
        { M::Whole16_BARS, 90.0, 3, 32.0 },
        { M::Whole1_BAR, 100.0, 4, 2.4 },
        { M::Whole4_BARS, 140.0, 7, 12.0 },
        { M::Whole8_BARS, 60.0, 6, 48.0 },
        { M::Whole1_BAR, 120.0, 1, 0.5 },
        { 6, 120.0, 4, 10.0 }, // unknown choice
        { -1, 120.0, 4, 10.0 },
        // Unusable tempo or meter: 120 BPM, 4/4.
        { M::Whole1_BAR, 0.0, 4, 2.0 },
        { M::Whole1_BAR, -60.0, 4, 2.0 },
        { M::Whole1_BAR, nan, 4, 2.0 },
        { M::Whole1_BAR, std::numeric_limits<double>::infinity(), 4, 2.0 },
        { M::Whole2_BARS, 120.0, 0, 4.0 },
        { M::Whole2_BARS, 120.0, -3, 4.0 },
        // A crawling tempo stays within the longest buffer the history makes.
        { M::Whole16_BARS, 1.0, 4, LoopLengthManager::longestLengthSeconds },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (M::lengthSeconds (c.mode, c.bpm, c.numerator), c.seconds, 1e-12)
            << "mode " << c.mode << " bpm " << c.bpm << " numerator " << c.numerator;
}

TEST (AudioThru, writeFunctionAndPassThroughByModeAndState)
{
    using A = AudioThruManager;
    using S = TransportState;
    const auto& replace = BufferWriteFunction::replace();
    const auto& add = BufferWriteFunction::add();
    const auto& negate = BufferWriteFunction::negateThenAdd();
    const struct
    {
        int mode;
        S state;
        const BufferWriteFunction& write;
        bool passes;
    } cases[] {
        { A::ALWAYS, S::Recording, replace, true },
        { A::ALWAYS, S::Stopped, add, true },
        { A::ALWAYS, S::Playing, add, true },
        { A::WHEN_RECORDING, S::Recording, replace, true },
        { A::WHEN_RECORDING, S::Stopped, replace, false },
        { A::WHEN_RECORDING, S::Playing, replace, false },
        { A::NEVER, S::Recording, negate, false },
        { A::NEVER, S::Stopped, replace, false },
        { A::NEVER, S::Playing, replace, false },
        { A::WHEN_NOT_PLAYING, S::Recording, replace, true },
        { A::WHEN_NOT_PLAYING, S::Stopped, add, true },
        { A::WHEN_NOT_PLAYING, S::Playing, replace, false },
        { 7, S::Recording, add, true },
        { -1, S::Playing, add, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (A::writeFunctionFor (c.mode, c.state) == c.write) << c.mode << " " << (int) c.state;
        EXPECT_EQ (A::passesThrough (c.mode, c.state), c.passes) << c.mode << " " << (int) c.state;
    }
}

namespace
{
/** The loop sample heard at sample i of a block that starts at playhead p. */
float loopAt (const juce::AudioBuffer<float>& loop, int p, int i, bool backward)
{
    const int length = loop.getNumSamples();
    const int pos = backward ? p - 1 - i : p + i;
    return loop.getSample (0, ((pos % length) + length) % length);
}
} // namespace

// The listener hears: stopped, the input or nothing; playing, the loop with or without the
// input; recording, the new input or not (the first loop and overdubs), forward and backward.
TEST (AudioThru, eachChoiceGivesTheRightOutputInEveryState)
{
    using A = AudioThruManager;
    for (const int mode : { A::ALWAYS, A::WHEN_RECORDING, A::NEVER, A::WHEN_NOT_PLAYING })
        for (const bool backward : { false, true })
        {
            SCOPED_TRACE (juce::String ("mode ") + juce::String (mode) + (backward ? " backward" : " forward"));
            LooperRig rig;
            rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
            rig.setChoice (A::paramID, mode);
            rig.setChoice (TransportManager::reverseParamID, backward ? 1 : 0);

            const float passes = mode == A::ALWAYS || mode == A::WHEN_NOT_PLAYING ? 1.0f : 0.0f;
            auto out = &rig.process();
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (out->getSample (0, i), passes * rig.lastInput.getSample (0, i)) << "stopped, " << i;

            // A first loop of 2048 samples (no edge fades that short), always recorded forward.
            rig.transport().armRecording (false);
            const float heardWhileRecording = mode == A::NEVER ? 0.0f : 1.0f;
            for (int block = 0; block < 4; ++block)
            {
                out = &rig.process();
                for (int i = 0; i < 512; ++i)
                    ASSERT_NEAR (out->getSample (0, i), heardWhileRecording * rig.lastInput.getSample (0, i), 1e-6) << "recording, " << i;
            }
            rig.transport().stopRecording (false, false);
            rig.drain();
            ASSERT_EQ (rig.transport().getState(), TransportState::Playing);

            const float inputWhilePlaying = mode == A::ALWAYS ? 1.0f : 0.0f;
            for (int block = 0; block < 6; ++block)
            {
                const auto loop = rig.history().copyCurrentLayer();
                ASSERT_EQ (loop.getNumSamples(), 2048);
                const int p = rig.looper.looperProc.playhead.load();
                out = &rig.process();
                for (int i = 0; i < 512; ++i)
                    ASSERT_NEAR (out->getSample (0, i), loopAt (loop, p, i, backward) + inputWhilePlaying * rig.lastInput.getSample (0, i), 1e-6)
                        << "playing, block " << block << " sample " << i;
            }

            // Overdub with feedback 1: the old loop, and the new input unless NEVER.
            rig.transport().armRecording (true);
            for (int block = 0; block < 6; ++block)
            {
                const auto loop = rig.history().copyCurrentLayer();
                const int p = rig.looper.looperProc.playhead.load();
                out = &rig.process();
                ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
                for (int i = 0; i < 512; ++i)
                    ASSERT_NEAR (out->getSample (0, i), loopAt (loop, p, i, backward) + heardWhileRecording * rig.lastInput.getSample (0, i), 1e-6)
                        << "overdubbing, block " << block << " sample " << i;
                rig.drain();
            }
        }
}

// A host ramping its tempo with an empty "1 BAR" loop: the audio thread only hands the new
// length over; the history's worker re-sizes the recording buffer, which the audio thread takes
// at the start of a later block.
TEST (LoopLength, aTempoRampWithAnEmptyLoopResizesTheBufferOffTheAudioThread)
{
    LooperRig rig;
    rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
    rig.drain();
    EXPECT_EQ (rig.history().getLayerLength(), 96000);

    // Blocks go on (at the tempo reached) until the buffer has the length, or for ten seconds.
    auto reaches = [&rig] (int length) {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (rig.history().getLayerLength() != length && juce::Time::getMillisecondCounter() < deadline)
            rig.process();
        return rig.history().getLayerLength() == length;
    };

    rig.onAudioThread = true;
    for (int k = 0; k <= 50; ++k)
    {
        rig.head.bpm = 120.0 - 0.4 * k;
        rig.process();
    }
    EXPECT_NEAR (rig.history().getMaxLengthSeconds(), 2.4, 1e-12);
    EXPECT_TRUE (reaches (115200));
    EXPECT_EQ (rig.audioThreadAllocations, 0u);

    // A tempo or meter the processor cannot use counts as 120 BPM in 4/4.
    for (const auto& [bpm, numerator] : { std::pair { 0.0, 4 }, std::pair { -90.0, 4 }, std::pair { std::nan (""), 4 },
                                          std::pair { HUGE_VAL, 4 }, std::pair { 120.0, 0 }, std::pair { 120.0, -2 } })
    {
        rig.head.bpm = 100.0;
        rig.head.numerator = 4;
        rig.process();
        rig.head.bpm = bpm;
        rig.head.numerator = numerator;
        rig.process();
        EXPECT_EQ (rig.history().getMaxLengthSeconds(), 2.0) << bpm << " " << numerator;
        EXPECT_TRUE (reaches (96000)) << bpm << " " << numerator;
    }
    EXPECT_EQ (rig.audioThreadAllocations, 0u);
}

// Two length changes close together with an empty loop (a tempo step the host makes, then
// another): the history's worker offers the first new buffer to the audio thread, and the second
// change reaches the worker before any block has taken it. The buffer must end at the last
// length asked for, or a fixed-length first loop records at the length of a tempo that no
// longer holds. The test holds back the blocks itself, so the second change always meets the
// first buffer on its way.
TEST (LoopLength, aLengthChangeThatMeetsTheLastOneOnItsWayToTheAudioThreadWins)
{
    const struct
    {
        double first, second;
    } rows[] { { 2.4, 2.0 }, { 2.4, 3.0 }, { 2.4, 2.4 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.first << " s, then " << row.second << " s");
        LooperRig rig;
        rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
        rig.drain();
        auto& history = rig.history();
        ASSERT_EQ (history.getLayerLength(), 96000);
        // One block on an audio thread of its own: from now on a new buffer is handed over to
        // the audio thread at the start of a block instead of being swapped in at once.
        rig.onAudioThread = true;
        rig.process();

        // As the engine asks on its audio thread between two blocks: off the message thread,
        // so that the history's worker makes the buffer.
        const auto askFromAnotherThread = [&history] (double seconds) { std::thread ([&] { history.setMaxLength (seconds, false); }).join(); };
        const auto workerIsDone = [&history] {
            const auto deadline = juce::Time::getMillisecondCounter() + 20000;
            while (! history.isWorkerIdle() && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::yield();
            return history.isWorkerIdle();
        };

        askFromAnotherThread (row.first);
        ASSERT_TRUE (workerIsDone());
        EXPECT_EQ (history.getLayerLength(), 96000) << "no block has taken the new buffer yet";
        askFromAnotherThread (row.second);
        ASSERT_TRUE (workerIsDone());

        rig.processBlocks (2);
        EXPECT_EQ (history.getLayerLength(), (int) std::lround (row.second * 48000.0));
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
    }
}
