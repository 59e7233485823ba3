// The audio thread processes blocks many times faster than real time while the message thread
// records, overdubs, undoes, redoes, reverses, doubles, halves, scrambles and clears, and the
// worker pool grows the recording buffer and re-times the loop.
// Built with ThreadSanitizer by the test script's third stage; in every build it checks that
// nothing crashes, no block comes out with a NaN, the history's index stays in bounds, the first
// loop holds exactly the input it recorded through every growth step, and an overdub's undo step
// and its redo hold exactly what they held.
#include <gtest/gtest.h>

#include "engine/RetroActiveLoopStartManager.h"
#include "processor/Looper.h"
#include "support/CapturingLogger.h"
#include "support/FakePlayHead.h"
#include "support/LoopComparison.h"
#include "support/TestHelpers.h"
#include "support/TestSignals.h"
#include "ui/WaveformView.h"

#include <functional>
#include <random>
#include <thread>

namespace
{
void setParameter (Looper& looper, const char* id, float value)
{
    auto* p = looper.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

testing::AssertionResult historyInBounds (LoopBufferHistory& history)
{
    const int index = history.getCurrentIndex();
    const int layers = history.getNumLayers();
    if (index < 0 || index >= layers || history.undoRedo.getUndoCount() < 0 || history.undoRedo.getRedoCount() < 0)
        return testing::AssertionFailure() << "index " << index << " of " << layers;
    return testing::AssertionSuccess();
}

/** The audio thread: blocks of the ramp one after another until stop(), with a short pause
    after each. beforeBlock and afterBlock run on that thread around every block; the host's
    position moves on with the blocks while its play head plays. */
class AudioThread
{
public:
    AudioThread (Looper& looper, FakePlayHead& head, double rate, int blockSize, std::chrono::microseconds pause,
                 std::function<void (long long block)> beforeBlock = {},
                 std::function<void (const juce::AudioBuffer<float>&)> afterBlock = {})
        : thread ([=, &looper, &head] {
              juce::AudioBuffer<float> buffer (2, blockSize);
              juce::MidiBuffer midi;
              for (long long block = 0; running.load(); ++block)
              {
                  if (beforeBlock)
                      beforeBlock (block);
                  RampSignal::fill (buffer, block * blockSize);
                  looper.processBlock (buffer, midi);
                  if (head.playing)
                      head.advance (blockSize, rate);
                  std::this_thread::sleep_for (pause);
                  if (afterBlock)
                      afterBlock (buffer);
              }
          })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> running { true };
    std::thread thread;
};

/** The loop is the ramp input from index first on (right = -left), with 15 ms edge fades. */
testing::AssertionResult loopIsInputFrom (const juce::AudioBuffer<float>& loop, long long first, int fade)
{
    const int length = loop.getNumSamples();
    for (int i = 0; i < length; ++i)
    {
        float gain = 1.0f;
        if (i < fade)
            gain = (float) i / (float) fade;
        else if (i >= length - fade)
            gain = 1.0f - (float) (i - (length - fade)) / (float) fade;
        const float x = RampSignal::at (first + i) * gain;
        for (int c = 0; c < 2; ++c)
        {
            const float expected = c == 0 ? x : -x;
            const float y = loop.getSample (c, i);
            if (gain == 1.0f ? y != expected : std::abs (y - expected) > 1e-5f)
                return testing::AssertionFailure() << "channel " << c << " sample " << i << " of " << length << " is " << y
                                                   << ", input " << first + i << " gives " << expected;
        }
    }
    return testing::AssertionSuccess();
}

} // namespace

TEST (EngineStress, audioThreadKeepsRunningWhileTheLoopIsEditedAndGrown)
{
    constexpr double rate = 8000.0;
    constexpr int blockSize = 128;
    Looper looper;
    FakePlayHead head;
    looper.setPlayHead (&head);
    looper.prepareToPlay (rate, blockSize);
    setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    // The first loop starts exactly where its block starts.
    setParameter (looper, RetroActiveLoopStartManager::paramID, 0.0f);

    auto& engine = looper.looperProc;
    auto& transport = engine.transportManager;
    auto& history = engine.loopBufferHistory;

    std::atomic<bool> badOutput { false };
    std::atomic<long long> blocks { 0 };
    std::atomic<bool> awaitGrowth { true };
    // The input index of the block in which a recording was first seen under way (-1: none yet).
    std::atomic<long long> recordingSeenFrom { -1 };
    AudioThread audio (looper, head, rate, blockSize, std::chrono::microseconds (200), {}, [&] (const juce::AudioBuffer<float>& output) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (output.getSample (c, i)))
                    badOutput = true;
        // Block k holds the input from k x blockSize on.
        if (recordingSeenFrom.load() < 0 && transport.getState() == TransportState::Recording)
            recordingSeenFrom = blocks.load() * blockSize;
        ++blocks;

        // Still many times faster than real time: the worker's buffer growth has the 5 s of
        // audio before the first recording's buffer fills, which a busy machine may not give it
        // here. Within a second of that end the blocks wait (bounded) for the growth, as a
        // real-time audio thread would have seconds to spare.
        if (awaitGrowth.load() && history.isEmpty() && transport.getState() == TransportState::Recording)
        {
            const int size = history.getLayerLength();
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            while (size - engine.playhead.load() < (int) rate && history.getLayerLength() == size
                   && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    auto& queue = *looper.mainThreadAction;
    auto pumpFor = [&] (int milliseconds) {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
        {
            queue.drain();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    };

    // A first recording long enough to need the worker pool's buffer growth, rendered far
    // faster than real time: not a sample of it may be lost.
    transport.armRecording (false);
    const auto growthDeadline = juce::Time::getMillisecondCounter() + 60000;
    while (history.isEmpty() && engine.getLoopLengthSamples() < 23 * (int) rate
           && juce::Time::getMillisecondCounter() < growthDeadline)
        pumpFor (5);
    ASSERT_TRUE (history.isEmpty()) << "the first recording ended by itself";
    transport.stopRecording (false, false);
    queue.drain();
    ASSERT_FALSE (history.isEmpty());
    const auto firstLoop = history.copyCurrentLayer();
    EXPECT_GT (firstLoop.getNumSamples(), 23 * (int) rate);
    EXPECT_TRUE (loopIsInputFrom (firstLoop, recordingSeenFrom.load(), 120));
    awaitGrowth = false;

    std::mt19937 random (1234);
    // At least 3 s and 150 operations: a loaded machine (or a sanitizer) runs fewer per second.
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    const auto giveUp = end + 60000;
    int operations = 0;
    while ((juce::Time::getMillisecondCounter() < end || operations < 150) && juce::Time::getMillisecondCounter() < giveUp)
    {
        switch (random() % 11)
        {
            case 0: transport.armRecording (false); break;
            case 1: transport.stopRecording (false, false); break;
            case 2: transport.armRecording (true); break;
            case 3: transport.togglePlay (true); break;
            case 4: history.undo(); break;
            case 5: history.redo(); break;
            case 6: if (random() % 4 == 0) engine.clear(); break;
            case 7: setParameter (looper, TransportManager::reverseParamID, (float) (random() % 2)); break;
            case 8:
            {
                const bool recording = transport.getState() == TransportState::Recording;
                if (const auto pick = random() % 3; pick < 2)
                    history.doubleOrHalve (recording, pick == 0);
                else
                    history.scramble (recording, (int) (random() % 20000) - 100);
                break;
            }
            case 9: transport.stop(); break;
            default: setParameter (looper, "fb", (float) (random() % 100) / 100.0f); break;
        }
        ++operations;
        ASSERT_TRUE (historyInBounds (history));
        pumpFor ((int) (random() % 4));
    }

    // The audio thread still runs: an overdub onto a loop that plays forward, then its undo
    // step and its redo, each exactly what it was.
    auto waitFor = [&] (auto condition) {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            pumpFor (1);
        return condition();
    };
    auto isIn = [&] (TransportState s) { return [&transport, s] { return transport.getState() == s; }; };
    setParameter (looper, TransportManager::reverseParamID, 0.0f);
    transport.stop();
    if (transport.getState() == TransportState::Recording)
        transport.togglePlay (true); // an overdub's stop is final only when immediate
    if (history.isEmpty())
    {
        transport.armRecording (false);
        ASSERT_TRUE (waitFor (isIn (TransportState::Recording)));
        pumpFor (50);
        transport.stopRecording (false, false);
    }
    ASSERT_FALSE (history.isEmpty());
    if (transport.getState() == TransportState::Stopped)
        transport.togglePlay (true);
    ASSERT_TRUE (waitFor (isIn (TransportState::Playing)));

    const auto beforeOverdub = history.copyCurrentLayer();
    transport.armRecording (true);
    ASSERT_TRUE (waitFor (isIn (TransportState::Recording)));
    pumpFor (20);
    transport.togglePlay (true);
    ASSERT_TRUE (waitFor (isIn (TransportState::Playing)));
    const auto overdubbed = history.copyCurrentLayer();
    EXPECT_FALSE (sameLoop (overdubbed, beforeOverdub)) << "the overdub recorded nothing";
    EXPECT_TRUE (history.undo());
    EXPECT_TRUE (sameLoop (history.copyCurrentLayer(), beforeOverdub));
    EXPECT_TRUE (history.redo());
    EXPECT_TRUE (sameLoop (history.copyCurrentLayer(), overdubbed));

    audio.stop();
    queue.drain();
    EXPECT_FALSE (badOutput.load());
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (operations, 100);
    EXPECT_TRUE (historyInBounds (history));
    looper.setPlayHead (nullptr);
}

// Double, half and scramble from the message thread while the audio thread plays and overdubs,
// changes the tempo every few hundred blocks (each change re-times the loop on the worker pool
// with processing suspended) and the loop is grown and shrunk by the edits themselves. Edits
// wait for a running re-timing or land before it; either way the loop is never lost: it exists,
// is audible and has a length the edits and re-timings can make.
TEST (EngineStress, editsDuringOverdubsAndRetimingsNeverLoseTheLoop)
{
    constexpr double rate = 8000.0;
    constexpr int blockSize = 128;
    Looper looper;
    FakePlayHead head;
    head.playing = true;
    looper.setPlayHead (&head);
    looper.prepareToPlay (rate, blockSize);
    setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    CapturingLogger log; // counts the re-timings

    auto& engine = looper.looperProc;
    auto& transport = engine.transportManager;
    auto& history = engine.loopBufferHistory;
    auto& queue = *looper.mainThreadAction;

    juce::AudioBuffer<float> loop (2, 8000);
    RampSignal::fill (loop, 1);
    history.replaceHistory (std::move (loop), rate);
    transport.togglePlay (false);

    std::atomic<int> tempoChanges { 0 };
    AudioThread audio (looper, head, rate, blockSize, std::chrono::microseconds (100), [&] (long long block) {
        // The play head belongs to this thread: the host moves its tempo here.
        if (block % 300 == 299)
        {
            head.bpm = *head.bpm == 120.0 ? 90.0 : 120.0;
            ++tempoChanges;
        }
    });

    auto pumpFor = [&] (int milliseconds) {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
        {
            queue.drain();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    };

    std::mt19937 random (99);
    int edits = 0;
    // At least 3 s, 4 tempo changes and 21 edits, however slowly the machine runs them.
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    const auto giveUp = end + 60000;
    while ((juce::Time::getMillisecondCounter() < end || tempoChanges.load() < 4 || edits <= 20)
           && juce::Time::getMillisecondCounter() < giveUp)
    {
        const bool recording = transport.getState() == TransportState::Recording;
        switch (random() % 6)
        {
            case 0: edits += history.doubleOrHalve (recording, history.getLayerLength() > 64000) ? 1 : 0; break;
            case 1: edits += history.doubleOrHalve (recording, true) ? 1 : 0; break;
            case 2: edits += history.scramble (recording, transport.grid.getPublishedSubdivisionSamples (rate)) ? 1 : 0; break;
            case 3: transport.armRecording (true); break; // an overdub
            case 4: if (recording) transport.togglePlay (true); break;
            default: if (transport.getState() == TransportState::Stopped) transport.togglePlay (false); break;
        }
        ASSERT_TRUE (historyInBounds (history));
        ASSERT_FALSE (history.isEmpty());
        pumpFor ((int) (random() % 5));
    }

    audio.stop();
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (engine.tempoChangeHandler.isRetiming() && juce::Time::getMillisecondCounter() < deadline)
        pumpFor (5);
    pumpFor (20);
    ASSERT_FALSE (engine.tempoChangeHandler.isRetiming());

    EXPECT_GT (edits, 20);
    int retimings = 0;
    for (const auto& line : log.lines())
        retimings += line.startsWith ("Repitch stretching buffer") ? 1 : 0;
    EXPECT_GE (retimings, 2);
    EXPECT_FALSE (history.isEmpty());
    EXPECT_TRUE (historyInBounds (history));
    const auto layer = history.copyCurrentLayer();
    EXPECT_GE (layer.getNumSamples(), LoopBufferHistory::minimumLoopSamples);
    EXPECT_LE (layer.getNumSamples(), history.getMaxRetimedSamples());
    EXPECT_GT (layer.getMagnitude (0, 0, layer.getNumSamples()), 0.0f) << "the loop went silent";
    looper.setPlayHead (nullptr);
}

// A first recording stopped on a quantise grid records on to the next grid point, which the
// message thread works out while the audio thread runs blocks and rewrites the host position
// (ThreadSanitizer checks that the stop reads only what the blocks publish). Every loop comes
// out a whole number of grid steps long.
TEST (EngineStress, quantisedFirstRecordingsStopOnTheGridWhileBlocksRun)
{
    constexpr double rate = 8000.0;
    constexpr int blockSize = 128;
    constexpr int quarterNote = 4000; // at 120 BPM
    Looper looper;
    FakePlayHead head;
    head.playing = true;
    looper.setPlayHead (&head);
    looper.prepareToPlay (rate, blockSize);
    setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
    setParameter (looper, RetroActiveLoopStartManager::paramID, 0.0f); // no cut back to a grid point

    auto& engine = looper.looperProc;
    auto& transport = engine.transportManager;
    auto& history = engine.loopBufferHistory;
    auto& queue = *looper.mainThreadAction;

    AudioThread audio (looper, head, rate, blockSize, std::chrono::microseconds (100));

    auto pumpUntil = [&] (auto&& done) {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! done() && juce::Time::getMillisecondCounter() < deadline)
        {
            queue.drain();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return done();
    };

    std::mt19937 random (7);
    for (int round = 0; round < 8; ++round)
    {
        engine.clear();
        transport.armRecording (false);
        ASSERT_TRUE (pumpUntil ([&] { return transport.getState() == TransportState::Recording; })) << round;
        const int recorded = quarterNote + (int) (random() % (4 * quarterNote));
        ASSERT_TRUE (pumpUntil ([&] { return engine.getLoopLengthSamples() >= recorded; })) << round;

        transport.togglePlay (false); // the stop waits for the grid
        ASSERT_TRUE (pumpUntil ([&] { return ! history.isEmpty() && transport.getState() == TransportState::Playing; })) << round;
        const int length = history.getLayerLength();
        EXPECT_GT (length, recorded) << round;
        EXPECT_EQ (length % quarterNote, 0) << round << ": " << length;
    }

    audio.stop();
    queue.drain();
    looper.setPlayHead (nullptr);
}

// The editor's waveform view reads the loop that the audio thread is writing: an overdub onto a
// loaded loop short enough that every pass writes each sample again within a few blocks (and
// each overdub moves onto a layer the view has not seen yet, which it reads whole), and a
// fixed-length first loop that the audio thread closes, fading its edges in place. Under
// ThreadSanitizer the view and the audio thread must never touch a sample unordered; in every
// build, once the audio thread has stopped, the view's cache is the loop's mono mix.
TEST (EngineStress, theWaveformViewReadsTheLoopWhileTheAudioThreadWritesIt)
{
    constexpr double rate = 8000.0;
    constexpr int blockSize = 128;
    Looper looper;
    FakePlayHead head;
    head.playing = true;
    looper.setPlayHead (&head);
    looper.prepareToPlay (rate, blockSize);
    setParameter (looper, QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    setParameter (looper, RetroActiveLoopStartManager::paramID, 0.0f);
    setParameter (looper, "fb", 0.5f);

    auto& engine = looper.looperProc;
    auto& transport = engine.transportManager;
    auto& history = engine.loopBufferHistory;
    auto& queue = *looper.mainThreadAction;

    // Channels that do not cancel in the mono mix.
    juce::AudioBuffer<float> loop (2, 1000);
    for (int i = 0; i < loop.getNumSamples(); ++i)
    {
        loop.setSample (0, i, RampSignal::at (i));
        loop.setSample (1, i, 0.25f * RampSignal::at (3 * i));
    }
    history.replaceHistory (std::move (loop), rate);
    transport.togglePlay (false);

    WaveformView view (looper.controller.get(), &engine, looper.soloMute.get(), looper.sampleRateAndTempo.data(), looper.parameters);
    view.setBounds (0, 0, 400, 100);

    std::atomic<long long> blocks { 0 };
    AudioThread audio (looper, head, rate, blockSize, std::chrono::microseconds (100), {},
                       [&] (const juce::AudioBuffer<float>&) { ++blocks; });

    // The message thread's turn: what the engine posted to it, and the view's refresh as its
    // timer makes it (the timer itself does not run here: this loop is the timer).
    const auto turn = [&] {
        queue.drain();
        pumpMessages (1);
        view.refreshCache();
    };
    const auto turnUntil = [&] (auto condition) {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            turn();
        return condition();
    };
    // Refreshes until the audio thread has run this many more blocks.
    const auto refreshDuring = [&] (long long moreBlocks) {
        const auto until = blocks.load() + moreBlocks;
        return turnUntil ([&] { return blocks.load() >= until; });
    };
    const auto stateBecomes = [&] (TransportState s) { return turnUntil ([&] { return transport.getState() == s; }); };

    ASSERT_TRUE (stateBecomes (TransportState::Playing));
    for (int round = 0; round < 4; ++round)
    {
        transport.armRecording (true); // an overdub
        ASSERT_TRUE (stateBecomes (TransportState::Recording)) << round;
        ASSERT_TRUE (refreshDuring (40)) << round;
        transport.togglePlay (true);
        ASSERT_TRUE (stateBecomes (TransportState::Playing)) << round;
        ASSERT_FALSE (history.isOverdubbing()) << round;
        ASSERT_TRUE (refreshDuring (10)) << round;
    }

    // The loop plays on unchanged: the view catches up with it.
    const auto cacheIsMonoOfTheLoop = [&] {
        const auto layer = history.copyCurrentLayer();
        const int length = engine.getLoopLengthSamples();
        if (view.getCache().size() != length || layer.getNumSamples() < length)
            return testing::AssertionFailure() << "cache " << view.getCache().size() << ", loop " << length;
        for (int i = 0; i < length; ++i)
        {
            const float mono = (layer.getSample (0, i) + layer.getSample (1, i)) * 0.5f;
            if (view.getCache().sample (i) != mono)
                return testing::AssertionFailure() << "cache sample " << i << " is " << view.getCache().sample (i) << ", the loop's mono " << mono;
        }
        return testing::AssertionSuccess();
    };
    const auto viewCatchesUp = [&] {
        turnUntil ([&] { return history.isWorkerIdle() && cacheIsMonoOfTheLoop(); });
        return cacheIsMonoOfTheLoop();
    };
    ASSERT_EQ (transport.getState(), TransportState::Playing);
    EXPECT_TRUE (viewCatchesUp());

    // A first loop of one bar (2 s), closed by the audio thread where the bar ends.
    engine.clear();
    setParameter (looper, "loop_length", 1.0f);
    ASSERT_TRUE (refreshDuring (2));
    transport.armRecording (false);
    ASSERT_TRUE (stateBecomes (TransportState::Recording));
    turnUntil ([&] { return ! history.isEmpty(); });
    ASSERT_FALSE (history.isEmpty()) << "the first loop never closed";
    ASSERT_TRUE (refreshDuring (20));

    audio.stop();
    queue.drain();
    EXPECT_EQ (engine.getLoopLengthSamples(), 2 * (int) rate);
    EXPECT_TRUE (viewCatchesUp());
    looper.setPlayHead (nullptr);
}
