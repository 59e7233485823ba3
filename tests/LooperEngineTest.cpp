// The loop engine driven through the real processor, block by block, from a fake host at
// 120 BPM. The input is RampSignal (every sample exactly representable, right = -left), so
// loops and outputs compare exactly wherever the arithmetic is exact.
#include <gtest/gtest.h>

#include "engine/LoopLengthManager.h"
#include "processor/Looper.h"
#include "support/AllocationCounter.h"
#include "support/CapturingLogger.h"
#include "support/LoopComparison.h"
#include "support/LooperRig.h"
#include "support/TestHelpers.h"
#include "support/TestSignals.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
// The build names the sanitizer it compiles with.
#if defined(KW7_SANITIZED_THREAD)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif
#if defined(KW7_SANITIZED_ADDRESS)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif

/** Ends the test process with a failure when its scope does not end in time: a deadlock then
    fails at once with a message instead of running into the suite's time limit. */
class HangGuard
{
public:
    explicit HangGuard (int seconds)
        : watcher ([this, seconds] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! ended.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
              {
                  std::fprintf (stderr, "HangGuard: the test still runs after %d s (a deadlock)\n", seconds);
                  std::fflush (stderr);
                  std::_Exit (1);
              }
          })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        ended.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread watcher;
};

/** A looper rig that records free, with the ramp (or silence) as its input. */
struct EngineRig : LooperRig
{
    explicit EngineRig (double sampleRate = 48000.0, int block = 512) : LooperRig (sampleRate, block)
    {
        set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    }

    static float in (long long i) { return RampSignal::at (i); }

    /** An overdub of the given number of blocks, ended like the Play press while overdubbing. */
    void overdub (int blocks)
    {
        transport().armRecording (true);
        processBlocks (blocks);
        transport().togglePlay (true);
    }
};

/** Compares both channels of a block with expected left-channel values (right = -left). */
template <typename Expected>
testing::AssertionResult blockIs (const juce::AudioBuffer<float>& block, Expected&& expected)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const float e = expected (i);
        if (block.getSample (0, i) != e || block.getSample (1, i) != -e)
            return testing::AssertionFailure() << "sample " << i << ": " << block.getSample (0, i) << " / " << block.getSample (1, i)
                                               << ", expected " << e;
    }
    return testing::AssertionSuccess();
}
} // namespace

TEST (LooperEngine, freeFirstRecordingHasThePressedLengthAndPlaysUnderTheInput)
{
    EngineRig rig;
    rig.transport().armRecording (false);
    for (int b = 0; b < 20; ++b)
    {
        const auto first = rig.index;
        // While recording, the output is the loop just written: the input itself.
        ASSERT_TRUE (blockIs (rig.process(), [&] (int i) { return EngineRig::in (first + i); })) << "block " << b;
    }
    EXPECT_EQ (rig.engine().getLoopLengthSamples(), 10240);

    rig.transport().stopRecording (false, false);
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    EXPECT_FALSE (rig.history().isEmpty());
    EXPECT_EQ (rig.engine().getLoopLengthSamples(), 10240);
    EXPECT_EQ (rig.history().getNumLayers(), 2);
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 0);
    EXPECT_EQ (rig.history().undoRedo.getRedoCount(), 0);

    // The loop is the input, with 15 ms (720 samples) edge fades.
    const auto loop = rig.history().copyCurrentLayer();
    for (int i = 0; i < 10240; ++i)
    {
        const float gain = i < 720 ? i / 720.0f : (i >= 10240 - 720 ? (10240 - i) / 720.0f : 1.0f);
        if (gain == 1.0f)
            ASSERT_EQ (loop.getSample (0, i), EngineRig::in (i)) << i;
        else
            ASSERT_NEAR (loop.getSample (0, i), EngineRig::in (i) * gain, 2e-3f) << i;
        ASSERT_EQ (loop.getSample (1, i), -loop.getSample (0, i)) << i;
    }

    // Playing: output = input + loop, sample for sample, across several wraps.
    for (int b = 0; b < 50; ++b)
    {
        const auto first = rig.index;
        ASSERT_TRUE (blockIs (rig.process(), [&] (int i) {
            return EngineRig::in (first + i) + loop.getSample (0, (int) ((first + i) % 10240));
        })) << "block " << b;
    }
}

// 120 BPM, 1/4: the grid point ppq 1.0 lies 187.5 samples into the eleventh block of 375.
TEST (LooperEngine, quantisedRecordingStartsAtTheGridSampleInsideTheBlock)
{
    EngineRig rig (48000.0, 375);
    rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
    rig.head.ppq = 1.0 - 1.0 / 128.0 - 10.0 / 64.0;
    rig.transport().armRecording (false);

    for (int b = 0; b < 10; ++b)
    {
        const auto first = rig.index;
        ASSERT_TRUE (blockIs (rig.process(), [&] (int i) { return EngineRig::in (first + i); }));
        ASSERT_EQ (rig.transport().getState(), TransportState::Stopped);
        ASSERT_TRUE (rig.transport().isRecordArmed());
    }
    rig.process();
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
    EXPECT_EQ (rig.engine().playhead.load(), 375 - 187);

    rig.processBlocks (30);
    rig.transport().stopRecording (true, true); // the Stop action
    EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);

    const int length = 188 + 30 * 375;
    const auto loop = rig.history().copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), length);
    const long long firstRecorded = 10 * 375 + 187;
    for (int i = 720; i < length - 720; ++i)
        ASSERT_EQ (loop.getSample (0, i), EngineRig::in (firstRecorded + i)) << i;
}

// The overdub runs exactly one loop and is stopped on the loop start (playhead 0): it is still
// committed, as old x 0.5 + new, and heard that way while it records.
TEST (LooperEngine, overdubWithFeedbackHalfGivesHalfTheOldLoopPlusTheInput)
{
    EngineRig rig;
    rig.recordFreeLoop (20);
    const auto old = rig.history().copyCurrentLayer();
    rig.set ("fb", 0.5f);

    rig.transport().armRecording (true);
    for (int b = 0; b < 20; ++b)
    {
        const auto first = rig.index;
        ASSERT_TRUE (blockIs (rig.process(), [&] (int i) {
            return old.getSample (0, (int) ((first + i) % 10240)) * 0.5f + EngineRig::in (first + i);
        })) << "block " << b;
    }
    EXPECT_EQ (rig.engine().playhead.load(), 0);
    rig.transport().togglePlay (true);
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 1);

    const auto layer = rig.history().copyCurrentLayer();
    ASSERT_EQ (layer.getNumSamples(), 10240);
    for (int i = 0; i < 10240; ++i)
        ASSERT_EQ (layer.getSample (0, i), old.getSample (0, i) * 0.5f + EngineRig::in (10240 + i)) << i;

    // Undo brings back the loop exactly as it was.
    ASSERT_TRUE (rig.history().undo());
    const auto undone = rig.history().copyCurrentLayer();
    for (int i = 0; i < 10240; ++i)
        ASSERT_EQ (undone.getSample (0, i), old.getSample (0, i)) << i;
}

// 120 BPM, 48 kHz, "1/4": slices of 24000 samples over a loop of 96000 (four slices).
TEST (LooperEngine, midiNotesFrom28JumpToLoopSlices)
{
    EngineRig rig (48000.0, 480);
    rig.input = LooperRig::silence;
    rig.recordFreeLoop (200);
    ASSERT_EQ (rig.engine().getLoopLengthSamples(), 96000);

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> events;
        int expected; // playhead after one block of 480 that started at 1000 (or jumped)
    };
    const std::vector<Case> cases {
        { "28 is the loop start", { juce::MidiMessage::noteOn (1, 28, (juce::uint8) 100) }, 480 },
        { "29 the second slice", { juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100) }, 24480 },
        { "30 on channel 16", { juce::MidiMessage::noteOn (16, 30, (juce::uint8) 1) }, 48480 },
        { "32 is the loop end, read as its start", { juce::MidiMessage::noteOn (1, 32, (juce::uint8) 100) }, 480 },
        { "33 wraps over the slice count", { juce::MidiMessage::noteOn (1, 33, (juce::uint8) 100) }, 24480 },
        { "below 28 does nothing", { juce::MidiMessage::noteOn (1, 27, (juce::uint8) 100) }, 1480 },
        { "velocity 0 is no note-on", { juce::MidiMessage::noteOn (1, 30, (juce::uint8) 0) }, 1480 },
        { "a note-off does nothing", { juce::MidiMessage::noteOff (1, 30) }, 1480 },
        { "only the first note-on counts",
          { juce::MidiMessage::noteOn (1, 31, (juce::uint8) 90), juce::MidiMessage::noteOn (1, 28, (juce::uint8) 90) },
          72480 },
    };
    for (const auto& c : cases)
    {
        rig.engine().playhead = 1000;
        int t = 0;
        for (const auto& e : c.events)
            rig.midi.addEvent (e, t++ * 100);
        rig.process();
        rig.midi.clear();
        EXPECT_EQ (rig.engine().playhead.load(), c.expected) << c.what;
    }

    // While recording (an overdub), notes are ignored.
    rig.engine().playhead = 1000;
    rig.transport().armRecording (true);
    rig.midi.addEvent (juce::MidiMessage::noteOn (1, 30, (juce::uint8) 100), 0);
    rig.process();
    rig.midi.clear();
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
    EXPECT_EQ (rig.engine().playhead.load(), 1480);
}

// A loop of 90000 samples holds three slices of 24000 and a short last one of 18000: the slice
// count's note is the loop's end, which is its start, never a point inside the loop.
TEST (LooperEngine, aSliceJumpPastTheShortLastSliceLandsOnTheLoopStart)
{
    EngineRig rig (48000.0, 500);
    rig.input = LooperRig::silence;
    rig.recordFreeLoop (180);
    ASSERT_EQ (rig.engine().getLoopLengthSamples(), 90000);

    const std::pair<int, int> cases[] { // note, playhead after one block of 500 from the jump
        { 31, 72500 }, // the short last slice
        { 32, 500 },   // 4 = the slice count
        { 36, 500 },   // 8 wraps to 4
        { 33, 24500 }, // 5 wraps to 1
    };
    for (const auto& [note, expected] : cases)
    {
        rig.engine().playhead = 1000;
        rig.midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        rig.process();
        rig.midi.clear();
        EXPECT_EQ (rig.engine().playhead.load(), expected) << "note " << note;
    }
}

TEST (LooperEngine, undoAndRedoCountsAndContentsStayInBounds)
{
    EngineRig rig;
    rig.recordFreeLoop (20);
    std::vector<juce::AudioBuffer<float>> steps { rig.history().copyCurrentLayer() };
    for (int k = 0; k < 3; ++k)
    {
        rig.overdub (7);
        steps.push_back (rig.history().copyCurrentLayer());
    }

    auto& undoRedo = rig.history().undoRedo;
    auto countsAre = [&] (int undo, int redo) { return undoRedo.getUndoCount() == undo && undoRedo.getRedoCount() == redo; };
    auto plays = [&] (int step) {
        const auto layer = rig.history().copyCurrentLayer();
        for (int i = 0; i < layer.getNumSamples(); ++i)
            if (layer.getSample (0, i) != steps[(size_t) step].getSample (0, i))
                return false;
        return true;
    };

    EXPECT_TRUE (countsAre (3, 0));
    EXPECT_EQ (rig.history().getNumLayers(), 5);
    EXPECT_FALSE (rig.history().redo());

    EXPECT_TRUE (rig.history().undo());
    EXPECT_TRUE (countsAre (2, 1));
    EXPECT_TRUE (plays (2));
    EXPECT_TRUE (rig.history().redo());
    EXPECT_TRUE (countsAre (3, 0));
    EXPECT_TRUE (plays (3));

    // Requests past either end are refused, whatever their number or order.
    for (int i = 0; i < 5; ++i)
        rig.history().undo();
    EXPECT_TRUE (countsAre (0, 3));
    EXPECT_TRUE (plays (0));
    for (int i = 0; i < 5; ++i)
        rig.history().redo();
    EXPECT_TRUE (countsAre (3, 0));

    // An overdub after an undo works on the step that plays, not on the undone one, and drops
    // the redo steps.
    rig.history().undo();
    rig.history().undo();
    EXPECT_TRUE (plays (1));
    rig.set ("fb", 1.0f);
    const auto before = rig.index;
    const int startPosition = (int) (rig.index % 10240);
    rig.overdub (2);
    EXPECT_TRUE (countsAre (2, 0));
    EXPECT_EQ (rig.history().getNumLayers(), 4);
    const auto layer = rig.history().copyCurrentLayer();
    for (int i = 0; i < 10240; ++i)
    {
        const int offset = (i - startPosition + 10240) % 10240;
        const float expected = steps[1].getSample (0, i) + (offset < 1024 ? EngineRig::in (before + offset) : 0.0f);
        ASSERT_EQ (layer.getSample (0, i), expected) << i;
    }
}

// Undo and Redo through the looper's actions in every looper state. Undo while overdubbing ends
// the overdub first: the layer it goes back to is never written again, and Redo brings back the
// whole overdub from its first block on. Redo while overdubbing leaves the overdub running.
TEST (LooperEngine, undoAndRedoInEveryLooperState)
{
    enum class Start { cleared, recording, playing, stopped, overdubbing };
    for (const auto start : { Start::cleared, Start::recording, Start::playing, Start::stopped, Start::overdubbing })
    {
        for (const bool undoFirst : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "state " << (int) start << (undoFirst ? " undo" : " redo"));
            EngineRig rig;
            auto& controller = *rig.looper.controller;
            auto settle = [&] {
                rig.drain();
                rig.transport().dispatchPendingMessages();
                rig.history().undoRedo.dispatchPendingMessages();
            };
            auto press = [&] (ActionID id) {
                settle();
                controller.performAction (id, ActionSource::GUIAction);
                settle();
            };

            juce::AudioBuffer<float> first, overdubbed;
            long long overdubInput = 0;
            int overdubPosition = 0, overdubSamples = 0;
            if (start != Start::cleared)
            {
                press (ActionID::Record);
                rig.processBlocks (20);
            }
            if (start != Start::cleared && start != Start::recording)
            {
                press (ActionID::Play); // a first loop of 10240 samples, playing
                first = rig.history().copyCurrentLayer();
                // One overdub of a block, committed, and undone: a redo step to work with.
                press (ActionID::Overdub);
                rig.process();
                press (ActionID::Play);
                press (ActionID::Undo);
                ASSERT_EQ (rig.history().undoRedo.getRedoCount(), 1);
            }
            if (start == Start::stopped)
                press (ActionID::Stop);
            if (start == Start::overdubbing)
            {
                press (ActionID::Overdub);
                overdubPosition = rig.engine().playhead.load();
                overdubInput = rig.index;
                rig.processBlocks (6);
                overdubSamples = 6 * 512;
                ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
            }

            const auto before = rig.transport().getState();
            press (undoFirst ? ActionID::Undo : ActionID::Redo);
            const int index = rig.history().getCurrentIndex();
            ASSERT_GE (index, 0);
            ASSERT_LT (index, rig.history().getNumLayers());

            switch (start)
            {
                case Start::cleared:
                case Start::recording:
                    EXPECT_TRUE (rig.history().isEmpty());
                    EXPECT_EQ (rig.transport().getState(), before);
                    break;
                case Start::playing:
                case Start::stopped:
                    EXPECT_EQ (rig.transport().getState(), before);
                    EXPECT_EQ (index, undoFirst ? 0 : 1);
                    break;
                case Start::overdubbing:
                    if (! undoFirst)
                    {
                        EXPECT_EQ (rig.transport().getState(), TransportState::Recording); // nothing to redo
                        break;
                    }
                    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
                    // Back on the first loop, which the rest of the overdub's blocks leave alone.
                    rig.processBlocks (5);
                    settle();
                    ASSERT_TRUE (sameLoop (rig.history().copyCurrentLayer(), first));
                    press (ActionID::Redo);
                    overdubbed = rig.history().copyCurrentLayer();
                    ASSERT_EQ (overdubbed.getNumSamples(), 10240);
                    for (int k = 0; k < overdubSamples; ++k)
                    {
                        const int j = (overdubPosition + k) % 10240;
                        ASSERT_EQ (overdubbed.getSample (0, j), first.getSample (0, j) * 1.0f + EngineRig::in (overdubInput + k)) << k;
                    }
                    break;
            }
        }
    }
}

// A host saving its state (or the user exporting) during an overdub of a long loop: the audio
// thread runs on its own, block after block, while the message thread saves over and over. Not
// one pass of the overdub is skipped, and the overdub's layer holds every input sample.
TEST (LooperEngine, savesDuringAnOverdubNeverMakeTheAudioThreadSkipAWrite)
{
    EngineRig rig;
    const int length = 60 * 48000;
    juce::AudioBuffer<float> silence (2, length); // a new buffer's samples are undefined until cleared
    silence.clear();
    rig.history().replaceHistory (std::move (silence), 48000.0);
    rig.history().undoRedo.dispatchPendingMessages();
    rig.transport().armRecording (true); // the Overdub action
    const int position = rig.engine().playhead.load();
    const long long firstInput = rig.index;

    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    std::thread audio ([&] {
        // Still far faster than real time; paced so that the saves overlap many blocks, and
        // each quarter of the overdub waits for a save more (boundedly), however long a save
        // takes on a loaded machine.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        while (rig.index + 512 < firstInput + length - 4096)
        {
            const int quarter = (int) ((rig.index - firstInput) * 4 / length);
            while (saves.load() < quarter && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            rig.process();
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        rig.processUntil (firstInput + length - 4096);
        done = true;
    });
    while (! done.load())
    {
        rig.drain();
        if (rig.history().writeStateFile ("save") != nullptr)
            ++saves;
    }
    audio.join();
    rig.drain();
    rig.transport().togglePlay (true); // Play ends the overdub

    EXPECT_GE (saves.load(), 3);
    EXPECT_EQ (rig.engine().skippedWrites.load(), 0);
    const auto loop = rig.history().copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), length);
    for (int k = 0; k < length - 4096; ++k)
        ASSERT_EQ (loop.getSample (0, (position + k) % length), EngineRig::in (firstInput + k)) << k;
}

// A loop file or a restored state plays from the next block; the working copy that the next
// overdub records into is made afterwards, by the history's worker. An overdub that begins
// before the copy is there makes its own as it records, and the history takes that one.
TEST (LooperEngine, anOverdubRightAfterALoadRecordsEveryPassWhileTheWorkingCopyIsMade)
{
    EngineRig rig;
    const int length = 10240; // 20 blocks
    const auto loopAt = [] (int i) { return (float) ((i * 7) % 1024) / 4096.0f; };
    rig.onAudioThread = true;

    // The worker is held off (as on a machine that does not schedule it, or behind saves that
    // keep the history's lock): nothing makes the working copy but the overdub itself.
    rig.history().setWorkerGated (true);
    rig.messageThreadStalled = true; // nothing the blocks post may wait for the worker meanwhile
    juce::AudioBuffer<float> loop (2, length);
    for (int i = 0; i < length; ++i)
    {
        loop.setSample (0, i, loopAt (i));
        loop.setSample (1, i, -loopAt (i));
    }
    rig.history().replaceHistory (std::move (loop), 48000.0);
    ASSERT_EQ (rig.history().getNumLayers(), 1) << "the load returned once its loop plays";
    ASSERT_FALSE (rig.history().isEmpty());

    rig.transport().armRecording (true); // the Overdub action
    const int position = rig.engine().playhead.load();
    const long long firstInput = rig.index;
    rig.audioThreadAllocations = 0;
    // One and a half passes with no working copy anywhere, then the worker makes it.
    rig.processUntil (firstInput + length + length / 2);
    EXPECT_EQ (rig.history().getNumLayers(), 1);
    EXPECT_TRUE (rig.history().isOverdubbing());
    rig.history().setWorkerGated (false);
    rig.messageThreadStalled = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (rig.history().getNumLayers() < 2 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
    ASSERT_EQ (rig.history().getNumLayers(), 2);
    rig.processUntil (firstInput + 2 * length);
    EXPECT_EQ (rig.audioThreadAllocations, 0u);
    rig.drain();
    rig.transport().togglePlay (true); // Play ends the overdub
    rig.drain();

    EXPECT_EQ (rig.engine().skippedWrites.load(), 0);
    const auto overdubbed = rig.history().copyCurrentLayer();
    ASSERT_EQ (overdubbed.getNumSamples(), length);
    for (int k = 0; k < length; ++k)
    {
        const int p = (position + k) % length;
        ASSERT_EQ (overdubbed.getSample (0, p), loopAt (p) + EngineRig::in (firstInput + k) + EngineRig::in (firstInput + length + k)) << k;
        ASSERT_EQ (overdubbed.getSample (1, p), -overdubbed.getSample (0, p)) << k;
    }
    ASSERT_TRUE (rig.history().undo());
    const auto loaded = rig.history().copyCommittedLayer();
    for (int i = 0; i < length; ++i)
        ASSERT_EQ (loaded.getSample (0, i), loopAt (i)) << i;
}

namespace
{
/** A loop edit that the message thread makes as one undo step, and the length it gives. */
struct LoopEdit
{
    const char* name;
    std::function<bool (LoopBufferHistory&)> apply;
    std::function<int (int)> editedLength;
    friend void PrintTo (const LoopEdit& edit, std::ostream* os) { *os << edit.name; }
};

class LooperEngineEdit : public testing::TestWithParam<LoopEdit>
{
};
} // namespace

// The Overdub action arms a recording that the audio thread starts in its next block, and a
// Double, Half or Scramble pressed just before may still be editing then. Whichever comes first,
// the overdub is known as one and records on a working copy, never into the step the edit makes:
// saves copy that step meanwhile without waiting on the overdub's writes, and Undo after it
// brings the step back without the overdub.
TEST_P (LooperEngineEdit, anOverdubStartingDuringTheEditNeverRecordsIntoTheCommittedStep)
{
    EngineRig rig;
    const int length = 48000;
    juce::AudioBuffer<float> silence (2, length); // a new buffer's samples are undefined until cleared
    silence.clear();
    rig.history().replaceHistory (std::move (silence), 48000.0);
    rig.history().undoRedo.dispatchPendingMessages();
    rig.transport().armRecording (true); // the Overdub action

    // The write lock is held elsewhere (as a copy may hold it), so the edit stops at its own
    // copy while it holds the history; the audio thread's next block starts the overdub then.
    std::atomic<bool> editReturned { false };
    std::atomic<bool> sawTheHistoryHeld { false };
    std::atomic<bool> holdingTheWriteLock { false };
    std::thread audio ([&] {
        const juce::SpinLock::ScopedLockType write (rig.history().writeLock);
        holdingTheWriteLock = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! editReturned.load() && std::chrono::steady_clock::now() < deadline)
        {
            if (! rig.history().structureLock.tryEnter())
            {
                sawTheHistoryHeld = true;
                break;
            }
            rig.history().structureLock.exit();
            std::this_thread::yield();
        }
        rig.process();
    });
    // Only once the lock is held elsewhere: an edit that ran first would never stop.
    while (! holdingTheWriteLock.load())
        std::this_thread::yield();
    const bool edited = GetParam().apply (rig.history());
    editReturned = true;
    const int stepLength = edited ? GetParam().editedLength (length) : length;
    audio.join();
    rig.drain();
    ASSERT_TRUE (sawTheHistoryHeld.load());
    ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
    EXPECT_TRUE (rig.history().isOverdubbing());

    auto isSilent = [] (const juce::AudioBuffer<float>& b) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (b.getSample (c, i) != 0.0f)
                    return false;
        return true;
    };

    const int skippedBefore = rig.engine().skippedWrites.load();
    std::atomic<bool> done { false };
    std::thread overdub ([&] {
        for (int b = 0; b < 40; ++b)
        {
            rig.process();
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        done = true;
    });
    int saves = 0, savesWithTheOverdub = 0, savesOfAnotherLength = 0;
    while (! done.load())
    {
        rig.drain();
        const auto copy = rig.history().copyCommittedLayer();
        ++saves;
        savesOfAnotherLength += copy.getNumSamples() != stepLength ? 1 : 0;
        savesWithTheOverdub += isSilent (copy) ? 0 : 1;
    }
    overdub.join();
    rig.drain();
    EXPECT_GT (saves, 0);
    EXPECT_EQ (savesWithTheOverdub, 0);
    EXPECT_EQ (savesOfAnotherLength, 0);
    EXPECT_EQ (rig.engine().skippedWrites.load(), skippedBefore);

    rig.transport().togglePlay (true); // Play ends the overdub
    rig.drain();
    EXPECT_FALSE (isSilent (rig.history().copyCurrentLayer()));
    ASSERT_TRUE (rig.history().undo());
    const auto step = rig.history().copyCurrentLayer();
    EXPECT_EQ (step.getNumSamples(), stepLength);
    EXPECT_TRUE (isSilent (step));
}

INSTANTIATE_TEST_SUITE_P (
    LooperEngine, LooperEngineEdit,
    testing::Values (LoopEdit { "Double", [] (LoopBufferHistory& h) { return h.doubleOrHalve (false, false); }, [] (int n) { return 2 * n; } },
                     LoopEdit { "Half", [] (LoopBufferHistory& h) { return h.doubleOrHalve (false, true); }, [] (int n) { return n / 2; } },
                     LoopEdit { "Scramble", [] (LoopBufferHistory& h) { return h.scramble (false, 4800); }, [] (int n) { return n; } }),
    [] (const testing::TestParamInfo<LoopEdit>& info) { return std::string (info.param.name); });

TEST (LooperEngine, theOldestStepIsPoppedOnceTheLayerLimitIsReached)
{
    EngineRig rig;
    CapturingLogger log;
    rig.recordFreeLoop (20);
    EXPECT_EQ (log.countOf ("Pushing new loop buffer onto undo/redo stack! Num Buffers = 2, Buffer index = 0"), 1);

    for (int k = 1; k <= 9; ++k)
        rig.overdub (1);
    EXPECT_EQ (rig.history().getNumLayers(), 11);
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 9);
    EXPECT_EQ (log.countOf ("Pushing new loop buffer onto undo/redo stack! Num Buffers = 11, Buffer index = 9"), 1);

    for (int k = 10; k <= 12; ++k)
    {
        rig.overdub (1);
        EXPECT_EQ (rig.history().getNumLayers(), 11) << k;
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 9) << k;
        EXPECT_EQ (rig.history().undoRedo.getRedoCount(), 0) << k;
    }
    EXPECT_EQ (log.countOf ("Pushing new loop buffer onto undo/redo stack, and popping old buffer! Num Buffers = 11, Buffer index = 10"), 3);
}

// Backward, the samples heard are those just behind the playhead, continuing through the wrap,
// while the input passes unreversed: output = input + loop[p - 1 - t].
TEST (LooperEngine, backwardPlaybackIsContinuousAcrossTheWrapAndLeavesTheInputAlone)
{
    for (const int blockSize : { 512, 500, 333, 4096 })
    {
        EngineRig rig;
        rig.recordFreeLoop (20); // 10240 samples, playhead at the loop end
        const auto loop = rig.history().copyCurrentLayer();
        rig.set (TransportManager::reverseParamID, 1.0f); // FREE: settles at once
        ASSERT_EQ (rig.transport().getReverseState(), ReverseState::Backward);

        const auto start = rig.index;
        while (rig.index < start + 3 * 10240 + 77)
        {
            const auto first = rig.index;
            ASSERT_TRUE (blockIs (rig.process (blockSize), [&] (int i) {
                const auto t = first + i - start;
                return EngineRig::in (first + i) + loop.getSample (0, (int) (10240 - 1 - t % 10240));
            })) << "block size " << blockSize << " at " << first - start;
        }
    }
}

// Recording while playing backward writes the input so that it is heard where it was played.
TEST (LooperEngine, overdubWhilePlayingBackwardRecordsWhatIsHeard)
{
    EngineRig rig (48000.0, 500);
    rig.recordFreeLoop (20); // 10000 samples
    const auto old = rig.history().copyCurrentLayer();
    rig.set (TransportManager::reverseParamID, 1.0f);

    rig.transport().armRecording (true);
    const auto start = rig.index;
    for (int b = 0; b < 20; ++b)
    {
        const auto first = rig.index;
        ASSERT_TRUE (blockIs (rig.process(), [&] (int i) {
            const auto t = first + i - start;
            return old.getSample (0, (int) (10000 - 1 - t)) + EngineRig::in (first + i);
        })) << b;
    }
    rig.transport().togglePlay (true);
    const auto layer = rig.history().copyCurrentLayer();
    for (int p = 0; p < 10000; ++p)
        ASSERT_EQ (layer.getSample (0, p), old.getSample (0, p) + EngineRig::in (start + (10000 - 1 - p))) << p;
}

// "1/8" subdivisions of 12000 samples: a reverse switched on under "1/4" at playhead 4800 keeps
// playing forward to 12000, then plays 11999, 11998, ...
TEST (LooperEngine, pendingReverseSettlesExactlyAtTheNextSubdivisionBoundary)
{
    EngineRig rig (48000.0, 480);
    rig.recordFreeLoop (100); // 48000 samples
    const auto loop = rig.history().copyCurrentLayer();
    rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
    rig.set (QuantizeGrid::subdivisionParamID, QuantizeGrid::Div8);
    rig.processBlocks (10);
    ASSERT_EQ (rig.engine().playhead.load(), 4800);

    rig.set (TransportManager::reverseParamID, 1.0f);
    ASSERT_EQ (rig.transport().getReverseState(), ReverseState::BackwardPending);

    int position = 4800; // loop sample expected next
    bool backward = false;
    for (int b = 0; b < 30; ++b)
    {
        const auto first = rig.index;
        std::vector<int> expected;
        for (int i = 0; i < 500; ++i)
        {
            if (! backward && position == 12000)
                backward = true, position = 11999;
            expected.push_back (position);
            position += backward ? -1 : 1;
        }
        ASSERT_TRUE (blockIs (rig.process (500), [&] (int i) { return EngineRig::in (first + i) + loop.getSample (0, expected[(size_t) i]); }))
            << "block " << b;
        EXPECT_EQ (rig.transport().getReverseState(), backward ? ReverseState::Backward : ReverseState::BackwardPending) << b;
    }
}

TEST (LooperEngine, inputThatIsNotFiniteNeverReachesTheLoop)
{
    EngineRig rig;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    rig.transport().armRecording (false);
    for (int b = 0; b < 20; ++b)
    {
        rig.output.setSize (2, 512);
        RampSignal::fill (rig.output, rig.index);
        if (b == 3 || b == 7 || b == 11)
            rig.output.setSample (b % 2, 100, bad[b % 3]);
        rig.looper.processBlock (rig.output, rig.midi);
        rig.head.advance (512, 48000.0);
        rig.index += 512;
    }
    rig.transport().stopRecording (false, false);

    const auto loop = rig.history().copyCurrentLayer();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loop.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (loop.getSample (c, i))) << c << " " << i;
    EXPECT_EQ (loop.getSample (1, 3 * 512 + 100), 0.0f);
    EXPECT_EQ (loop.getSample (0, 3 * 512 + 101), EngineRig::in (3 * 512 + 101));

    // Playing on, nothing poisoned comes back.
    for (int b = 0; b < 30; ++b)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (rig.process().getSample (0, i)));
}

TEST (LooperEngine, noAllocationOnTheAudioThreadWhileRecordingPlayingOverdubbingAndReversing)
{
    EngineRig rig;
    // The rig's buffers: sized before anything is counted.
    rig.lastInput.setSize (2, 3000);
    rig.output.setSize (2, 3000);
    auto onAudioThread = [&] (int blocks, int blockSize) {
        size_t allocations = 0;
        std::thread audio ([&] {
            rig.looper.mainThreadAction->call ([] {}); // the queue's first post from a thread sets it up
            AllocationCounter counter;
            rig.processBlocks (blocks, blockSize);
            allocations = counter.count();
        });
        audio.join();
        rig.looper.mainThreadAction->drain();
        return allocations;
    };

    rig.transport().armRecording (false);
    EXPECT_EQ (onAudioThread (40, 512), 0u) << "recording";
    rig.transport().stopRecording (false, false);
    EXPECT_EQ (onAudioThread (40, 512), 0u) << "playing";
    rig.transport().armRecording (true);
    EXPECT_EQ (onAudioThread (40, 512), 0u) << "overdubbing";
    rig.transport().togglePlay (true);
    rig.set (TransportManager::reverseParamID, 1.0f);
    EXPECT_EQ (onAudioThread (40, 512), 0u) << "playing backward";
    rig.transport().armRecording (true);
    EXPECT_EQ (onAudioThread (40, 512), 0u) << "overdubbing backward";
    EXPECT_EQ (onAudioThread (10, 3000), 0u) << "blocks larger than prepared";
    rig.transport().togglePlay (true);
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 2);
}

// A first recording longer than its 20 s buffer: the history's worker grows the buffer while the
// recording goes on, and not one input sample is lost in the hand-over. The audio runs on the
// message thread, unpaced, except that the worker gets the time real audio would give it.
TEST (LooperEngine, recordingBufferGrowsOnTheWorkerPoolWithoutLosingInput)
{
    EngineRig rig (8000.0, 512);
    EXPECT_EQ (rig.history().getLayerLength(), 160000);
    rig.transport().armRecording (false);
    while (rig.index < 25 * 8000)
    {
        rig.process();
        ASSERT_TRUE (waitUntil ([&] { return ! rig.history().isGrowthPending(); })); // the growth step asked for has run
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording) << rig.index;
    }
    EXPECT_GT (rig.history().getLayerLength(), 160000);
    const int length = (int) rig.index;
    rig.transport().stopRecording (false, false);

    EXPECT_EQ (rig.history().lateGrowths.load(), 0);
    const auto loop = rig.history().copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), length);
    for (int i = 120; i < length - 120; ++i)
        ASSERT_EQ (loop.getSample (0, i), EngineRig::in (i)) << i;
}

// Audio rendered on the message thread (offline hosts, this rig) while the worker pool grows a
// first recording's buffer: one block runs through the buffer's end and on past the longest
// loop. Neither the worker nor the block may wait for the other while holding what the other
// needs, and the audio thread never waits for growth: the loop ends at the end of whichever
// buffer the block had when it got there (the longest one, or one whose growth came late, which
// is reported), holding exactly the input it recorded.
TEST (LooperEngine, firstRecordingThatOutrunsItsBufferGrowthOnTheMessageThreadNeverHangs)
{
    const HangGuard guard (60);
    constexpr int rate = 8000;
    EngineRig rig (rate, 512);
    const CapturingLogger log;
    rig.transport().armRecording (false);
    rig.processUntil (15 * rate + 512); // growth steps have been asked for
    ASSERT_TRUE (waitUntil ([&] {
        if (! rig.history().isGrowthPending())
            return true; // the step has run
        if (! rig.history().structureLock.tryEnter())
            return true; // the worker is inside its growth step
        rig.history().structureLock.exit();
        return false;
    }));

    const int longest = rig.history().getMaxLayerSamples();
    rig.process (longest - (int) rig.index + rate); // one block, a second past the longest loop
    rig.drain();
    ASSERT_FALSE (rig.history().isEmpty());
    const int length = rig.history().getLayerLength();
    EXPECT_GE (length, 20 * rate);
    EXPECT_TRUE (rig.loopIsInputWithEdgeFades (0, length, 120));
    if (length < longest)
    {
        EXPECT_EQ (rig.history().lateGrowths.load(), 1);
        EXPECT_TRUE (log.lines().joinIntoString ("\n").contains (LoopBufferHistory::lateGrowthLine));
    }
}

// Faster than real time on an audio thread of its own (offline rendering at 192 kHz, ten times
// real time), with the message thread draining its queue as usual: the buffer grows ahead of
// the recording, whose 50 s (three growth steps) are neither ended early at a growth step nor
// padded with silence. Under the thread and address sanitizers, whose shadow memory makes the
// first touch of a fresh buffer many times dearer, the render runs at twice real time. A growth
// step that was asked for is waited for before the next block, as a loaded machine may keep
// the worker from the processor for longer than its lead: what a step costs is measured by the
// benchmarks, and a step that comes late is the test above's.
TEST (LooperEngine, firstRecordingRenderedFasterThanRealTimeIsNeverCutShortNorPadded)
{
    constexpr double speed = underThreadSanitizer || underAddressSanitizer ? 2.0 : 10.0;
    const HangGuard guard (120);
    constexpr int rate = 192000;
    constexpr int block = 2048;
    constexpr int length = 50 * rate;
    EngineRig rig (rate, block);
    rig.warmUpQueueForOtherThreads();
    rig.transport().armRecording (false);

    std::atomic<bool> done { false };
    std::atomic<long long> endedAt { -1 };
    std::thread audio ([&] {
        const auto start = std::chrono::steady_clock::now();
        while (rig.index < length)
        {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            while (rig.history().isGrowthPending() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            rig.process ((int) std::min<long long> (block, length - rig.index));
            if (rig.transport().getState() != TransportState::Recording && endedAt.load() < 0)
                endedAt = rig.index;
            std::this_thread::sleep_until (start + std::chrono::duration<double> (rig.index / (speed * rate)));
        }
        done = true;
    });
    while (! done.load())
    {
        rig.drain();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    audio.join();
    rig.drain();

    EXPECT_EQ (endedAt.load(), -1) << "the first recording ended by itself";
    EXPECT_EQ (rig.history().lateGrowths.load(), 0);
    rig.transport().stopRecording (false, false);
    ASSERT_FALSE (rig.history().isEmpty());
    const auto loop = rig.history().copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), length);
    constexpr int fade = 2880; // exact between the edge fades
    for (int i = fade; i < length - fade; ++i)
        ASSERT_EQ (loop.getSample (0, i), EngineRig::in (i)) << i;
}

// A first loop stopped on the message thread while the audio thread renders on: however far the
// audio got while the stop was being committed, the loop then plays in time with the input,
// its sample 0 heard right after its last recorded one. Neither thread's move of the playhead
// may undo the other's.
TEST (LooperEngine, aFirstLoopStoppedWhileTheAudioThreadRunsPlaysOnInTime)
{
    constexpr int rate = 8000;
    constexpr int block = 128;
    constexpr int samples = 400;
    for (int round = 0; round < 5; ++round)
    {
        EngineRig rig (rate, block);
        rig.set ("retroactive_loop_starts_param", 0.0f); // the loop starts where its block starts
        rig.warmUpQueueForOtherThreads();
        rig.transport().armRecording (false);

        struct Seen
        {
            long long index;
            int playhead;
        };
        std::vector<Seen> seen (samples);
        std::atomic<int> count { 0 };
        std::atomic<long long> recordingFrom { -1 };
        std::thread audio ([&] {
            while (count.load() < samples)
            {
                rig.process();
                // Still over a hundred times real time: the stop lands long before the
                // recording buffer would need to grow.
                std::this_thread::sleep_for (std::chrono::microseconds (100));
                auto& transport = rig.transport();
                if (recordingFrom.load() < 0 && transport.getState() == TransportState::Recording)
                    recordingFrom = rig.index - block;
                if (transport.getState() == TransportState::Playing && ! rig.history().isEmpty())
                {
                    seen[(size_t) count.load()] = { rig.index, rig.engine().playhead.load() };
                    ++count;
                }
            }
        });
        ASSERT_TRUE (waitUntil ([&] { rig.drain(); return recordingFrom.load() >= 0 && rig.engine().playhead.load() > 8 * rate; }));
        rig.transport().stopRecording (false, false);
        audio.join();
        rig.drain();

        const int length = rig.history().getLayerLength();
        for (const auto& s : seen)
        {
            const int expected = (int) ((s.index - recordingFrom.load()) % length);
            ASSERT_EQ (s.playhead % length, expected) << "round " << round << ", input index " << s.index << ", loop length " << length;
        }
    }
}

// A first loop whose Record or Stop press comes as the audio thread reaches the loop's end (the
// longest buffer a recording gets, or a fixed length): the press has read the playhead and waits
// in its commit for the write lock (held here, as a view copying the layer holds it) while a
// block runs through the end. The press came first, so the loop ends where it was pressed, is
// committed once, and plays on in time with the input: the next sample heard is the loop's
// sample (input index mod length), from the block that ran meanwhile on.
TEST (LooperEngine, aPressThatMeetsTheFirstLoopsEndOnTheAudioThreadEndsTheLoopOnceWhereItWasPressed)
{
    enum class Press { record, stop };
    struct Case
    {
        const char* name;
        bool fixedLength;
        Press press;
    };
    constexpr int rate = 8000;
    constexpr int block = 128;
    constexpr int fade = 120; // 15 ms
    for (const auto& row : { Case { "Record, longest buffer", false, Press::record }, Case { "Stop, longest buffer", false, Press::stop },
                             Case { "Record, fixed length", true, Press::record } })
    {
        SCOPED_TRACE (row.name);
        const HangGuard guard (120);
        EngineRig rig (rate, block);
        rig.set ("retroactive_loop_starts_param", 0.0f); // the loop starts at the armed block
        auto& history = rig.history();
        if (row.fixedLength)
        {
            rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
            ASSERT_TRUE (waitUntil ([&] { return history.getLayerLength() == 2 * rate; }));
        }
        rig.warmUpQueueForOtherThreads();

        // The recording runs to 64 samples before its end, growth (while it may) keeping ahead.
        rig.transport().armRecording (false);
        const int end = row.fixedLength ? 2 * rate : history.getMaxLayerSamples();
        const int pressed = end - 64;
        while (rig.index < pressed)
        {
            rig.process ((int) std::min<long long> (block, pressed - rig.index));
            ASSERT_TRUE (waitUntil ([&] { return ! history.isGrowthPending(); }));
        }
        ASSERT_EQ (history.getLayerLength(), end);
        ASSERT_EQ (rig.engine().playhead.load(), pressed);

        // Nothing else takes the structure lock now (no growth is due): once it is taken, the
        // press holds it, having read the playhead, and waits for the write lock.
        history.writeLock.enter();
        size_t allocations = 0;
        std::thread audio ([&] {
            // This thread's first post makes its slot in the main-thread queue (a real audio
            // thread pays it once): before the counted block.
            rig.looper.mainThreadAction->call ([] {});
            while (history.structureLock.tryEnter())
            {
                history.structureLock.exit();
                std::this_thread::yield();
            }
            const AllocationCounter counter;
            rig.process(); // through the end
            allocations = counter.count();
            history.writeLock.exit();
        });
        if (row.press == Press::record)
            rig.transport().stopRecording (false, false);
        else
            rig.transport().stopRecording (true, true);
        audio.join();
        rig.drain();

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (rig.transport().getState(), row.press == Press::record ? TransportState::Playing : TransportState::Stopped);
        EXPECT_EQ (history.getNumLayers(), 2); // the loop and its working copy: one commit
        EXPECT_EQ (history.undoRedo.getUndoCount(), 0);
        EXPECT_TRUE (rig.loopIsInputWithEdgeFades (0, pressed, fade));
        const int position = rig.engine().playhead.load();
        EXPECT_EQ ((position % pressed + pressed) % pressed, rig.index % pressed) << "playhead " << position;
        if (row.press == Press::record)
        {
            const auto loop = history.copyCurrentLayer();
            const auto first = rig.index;
            EXPECT_TRUE (blockIs (rig.process(), [&] (int i) { return EngineRig::in (first + i) + loop.getSample (0, (int) ((first + i) % pressed)); }));
        }
    }
}

TEST (LooperEngine, badBlocksAndRatesHaveAClearOutcome)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        EngineRig rig (rate, 256);
        EXPECT_EQ (rig.history().getLayerLength(), (int) (20 * rate)) << rate;
        rig.process (0); // an empty block changes nothing
        rig.recordFreeLoop (8);
        rig.process (0);
        EXPECT_EQ (rig.engine().getLoopLengthSamples(), 2048) << rate;
        EXPECT_EQ (rig.history().getSampleRate(), rate);
        const auto first = rig.index;
        EXPECT_TRUE (blockIs (rig.process(), [&] (int i) {
            return EngineRig::in (first + i) + rig.history().copyCurrentLayer().getSample (0, (int) ((first + i) % 2048));
        })) << rate;
    }

    // Mono: the engine works on the one channel it is given.
    EngineRig rig;
    rig.recordFreeLoop (20);
    juce::AudioBuffer<float> mono (1, 512);
    RampSignal::fill (mono, rig.index);
    const auto loop = rig.history().copyCurrentLayer();
    const int position = rig.engine().playhead.load() % 10240;
    rig.engine().process (mono, 0, 512, false, false);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (mono.getSample (0, i), EngineRig::in (rig.index + i) + loop.getSample (0, (position + i) % 10240));
}

TEST (LooperEngine, doubleAndHalfMakeOneUndoStepAndDoubleRefusesPastTheLimit)
{
    EngineRig rig (8000.0, 256);
    juce::AudioBuffer<float> loop (2, 100);
    RampSignal::fill (loop, 0);
    rig.history().replaceHistory (juce::AudioBuffer<float> (loop), 8000.0);

    EXPECT_TRUE (rig.history().doubleOrHalve (false, false));
    auto doubled = rig.history().copyCurrentLayer();
    ASSERT_EQ (doubled.getNumSamples(), 200); // too short for edge fades (3 x 120 at 8 kHz)
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (doubled.getSample (0, i), loop.getSample (0, i % 100)) << i;
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 1);

    EXPECT_TRUE (rig.history().doubleOrHalve (false, true));
    EXPECT_EQ (rig.history().getLayerLength(), 128); // never below 128 samples
    EXPECT_TRUE (rig.history().doubleOrHalve (false, false));
    EXPECT_TRUE (rig.history().doubleOrHalve (false, true));
    EXPECT_EQ (rig.history().getLayerLength(), 128);
    EXPECT_FALSE (rig.history().doubleOrHalve (true, false)); // refused while recording
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 4);

    // At 8 kHz the longest layer is 310 s = 2480000 samples.
    rig.history().replaceHistory (juce::AudioBuffer<float> (2, 1240001), 8000.0);
    EXPECT_FALSE (rig.history().doubleOrHalve (false, false));
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 0);
    EXPECT_EQ (rig.history().getLayerLength(), 1240001);
    rig.history().replaceHistory (juce::AudioBuffer<float> (2, 1240000), 8000.0);
    EXPECT_TRUE (rig.history().doubleOrHalve (false, false));
    EXPECT_EQ (rig.history().getLayerLength(), 2480000);

    rig.history().clear();
    EXPECT_FALSE (rig.history().doubleOrHalve (false, false)); // nothing to double
}

// Double and Half fade only the edge they make: doubling joins the loop's end to its start as
// playback always did, and halving a doubled loop cuts where the loop starts again, so neither
// touches the loop; halving any other loop fades out its new end and leaves its start alone.
TEST (LooperEngine, doubleAndHalfFadeOnlyTheEdgeTheyMake)
{
    EngineRig rig (8000.0, 256); // edge fades of 120 samples
    juce::AudioBuffer<float> constant (2, 4000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (constant.getWritePointer (c), 0.5f, 4000);
    rig.history().replaceHistory (juce::AudioBuffer<float> (constant), 8000.0);
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (rig.history().doubleOrHalve (false, false));
        ASSERT_TRUE (rig.history().doubleOrHalve (false, true));
    }
    const auto roundTrip = rig.history().copyCurrentLayer();
    ASSERT_EQ (roundTrip.getNumSamples(), 4000);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (roundTrip.getSample (0, i), 0.5f) << i;

    juce::AudioBuffer<float> ramp (2, 4000);
    RampSignal::fill (ramp, 1);
    rig.history().replaceHistory (juce::AudioBuffer<float> (ramp), 8000.0);
    ASSERT_TRUE (rig.history().doubleOrHalve (false, true));
    const auto halved = rig.history().copyCurrentLayer();
    ASSERT_EQ (halved.getNumSamples(), 2000);
    for (int i = 0; i < 2000; ++i)
    {
        const float gain = i < 1880 ? 1.0f : 1.0f - (float) (i - 1880) / 120.0f;
        ASSERT_NEAR (halved.getSample (0, i), ramp.getSample (0, i) * gain, 1e-5f) << i;
    }
}

TEST (LooperEngine, stopAndClearDisarmAQuantisedPlay)
{
    EngineRig rig;
    rig.recordFreeLoop (20);
    rig.transport().togglePlay (false); // stop
    rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);
    rig.head.ppq = 0.5;
    rig.transport().togglePlay (false); // armed for the next bar
    rig.engine().clear();
    EXPECT_TRUE (rig.history().isEmpty());
    rig.processBlocks (400); // well past the bar line
    EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
    EXPECT_EQ (rig.engine().getLoopLengthSamples(), 0);
}

// "action_after_recording" OVERDUB: the overdub that follows the first loop works on the
// working copy, so that Undo brings back the first loop, and records from its first sample.
// Both ends of a first loop are covered: a free loop stopped on the message thread, and a
// quantised loop that ends at its grid length inside a block. That block runs on a thread of
// its own, where the working copy comes from the history's worker either before the overdub
// begins (it moves onto the copy at once) or after (it records into the hold), and on the
// message thread, where the copy is made at once. Either way the rest of the block is heard
// as the committed loop plus the input; the layer that plays may already be the overdub's.
TEST (LooperEngine, overdubThatFollowsTheFirstLoopKeepsItsUndoStep)
{
    struct Case
    {
        bool quantised, endOnAudioThread;
    };
    for (const auto [quantised, endOnAudioThread] : { Case { false, false }, Case { true, true }, Case { true, false } })
    {
        EngineRig rig;
        rig.set (TransportManager::actionAfterRecordingParamID, (float) TransportManager::OVERDUB);
        rig.set (QuantizeGrid::quantizeParamID, quantised ? QuantizeGrid::qDiv4 : QuantizeGrid::FREE);
        // Off: a stop this soon after a grid point would be cut back to it.
        rig.set ("retroactive_loop_starts_param", 0.0f);
        const int length = quantised ? 48000 : 10240;

        rig.transport().armRecording (false);
        if (quantised)
        {
            rig.processBlocks (58); // 29696 samples
            rig.transport().stopRecording (false, false); // runs on to the next quarter note
            rig.processBlocks (35);
            ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
            ASSERT_TRUE (rig.history().isEmpty());
            if (endOnAudioThread)
            {
                std::thread audio ([&] { rig.process(); }); // the loop ends 384 samples into this block
                audio.join();
            }
            else
            {
                rig.process();
            }
            EXPECT_FALSE (rig.history().isEmpty());
            // The thru rule while overdubbing (ALWAYS: the loop as overdubbed replaces the
            // output): the input is heard once, over the first loop's start.
            const auto first = rig.history().copyCommittedLayer();
            for (int i = 384; i < 512; ++i)
                ASSERT_EQ (rig.output.getSample (0, i), first.getSample (0, i - 384) + EngineRig::in (length + i - 384)) << endOnAudioThread << " " << i;
            rig.looper.mainThreadAction->drain();
        }
        else
        {
            rig.processBlocks (20);
            rig.transport().stopRecording (false, false);
        }
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording) << quantised;

        while (rig.index < 2 * length)
            rig.process (std::min<int> (512, (int) (2 * length - rig.index)));
        rig.transport().togglePlay (true);
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 1) << quantised;

        const auto overdubbed = rig.history().copyCurrentLayer();
        ASSERT_TRUE (rig.history().undo());
        const auto first = rig.history().copyCommittedLayer();
        ASSERT_EQ (first.getNumSamples(), length);
        for (int i = 0; i < length; ++i)
        {
            if (i >= 720 && i < length - 720)
                ASSERT_EQ (first.getSample (0, i), EngineRig::in (i)) << quantised << " " << i;
            ASSERT_EQ (overdubbed.getSample (0, i), first.getSample (0, i) + EngineRig::in (length + i)) << quantised << " " << i;
        }
    }
}

TEST (LooperEngine, aLoopKeepsItsDurationAndPitchWhenTheDeviceRateChanges)
{
    for (const double newRate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (newRate);
        EngineRig rig;
        rig.recordFreeLoop (4); // some undo history to be replaced
        rig.overdub (2);
        ASSERT_EQ (rig.history().undoRedo.getUndoCount(), 1);

        // One second of a 1 kHz tone at 48 kHz, playing.
        constexpr double tone = 1000.0;
        juce::AudioBuffer<float> loop (2, 48000);
        for (int i = 0; i < 48000; ++i)
        {
            const auto x = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * tone * i / 48000.0));
            loop.setSample (0, i, x);
            loop.setSample (1, i, -x);
        }
        rig.history().replaceHistory (std::move (loop), 48000.0);
        ASSERT_EQ (rig.transport().getState(), TransportState::Playing);

        rig.rate = newRate;
        rig.looper.prepareToPlay (newRate, 512);

        EXPECT_EQ (rig.history().getSampleRate(), newRate);
        ASSERT_EQ (rig.engine().getLoopLengthSamples(), (int) newRate);
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 0);
        EXPECT_EQ (rig.history().undoRedo.getRedoCount(), 0);
        const auto moved = rig.history().copyCurrentLayer();
        float worst = 0.0f;
        for (int i = 1000; i < (int) newRate - 1000; ++i) // away from the ends, where the converter sees the edge
        {
            const auto expected = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * tone * i / newRate));
            worst = std::max ({ worst, std::abs (moved.getSample (0, i) - expected), std::abs (moved.getSample (1, i) + expected) });
        }
        EXPECT_LT (worst, 1.0e-3f);

        // It plays on: silence in, the converted loop out.
        rig.input = LooperRig::silence;
        const int position = rig.engine().playhead.load();
        const auto& out = rig.process();
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (0, i), moved.getSample (0, (position + i) % (int) newRate)) << i;
    }
}
