// An overdub that begins before a working copy is there to move onto (a loop just loaded, a first
// loop just ended on the audio thread) makes that copy itself while it records. Nothing it records
// may depend on the history's worker, the saves that hold the history's lock, or how fast the
// blocks come: the worker is held off for the whole overdub here, and the blocks run back to back.
#include "engine/LoopEdgeFades.h"
#include "engine/LoopStartCorrection.h"
#include "engine/WorkingCopyFill.h"
#include "support/LooperRig.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Layer = juce::AudioBuffer<float>;

/** Holds a spin lock from a thread of its own (as a run of saves, or the worker of a busy
    machine, keeps it) until let go. */
struct LockHolder
{
    explicit LockHolder (juce::SpinLock& l) : lock (l)
    {
        thread = std::thread ([this] {
            const juce::SpinLock::ScopedLockType hold (lock);
            held = true;
            while (! release.load())
                std::this_thread::yield();
        });
        while (! held.load())
            std::this_thread::yield();
    }
    ~LockHolder() { let(); }
    void let()
    {
        release = true;
        if (thread.joinable())
            thread.join();
    }
    juce::SpinLock& lock;
    std::atomic<bool> release { false }, held { false };
    std::thread thread;
};

/** A loop whose samples are all different and exactly representable. */
Layer makeLoop (int channels, int length)
{
    Layer loop (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            loop.setSample (c, i, (float) ((i * 7 + c * 3) % 2048 - 1024) / 2048.0f);
    return loop;
}

bool sameSamples (const Layer& a, const Layer& b, int& firstDifference)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return firstDifference = -1, false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return firstDifference = i, false;
    return true;
}

/** Waits, with a generous bound, until the history's worker has done all it was asked. */
void awaitWorker (LoopBufferHistory& history)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! history.isWorkerIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE (history.isWorkerIdle());
}
} // namespace

//==============================================================================
// The copy itself: whatever order its chunks are copied in (by the passes, by the blocks' budget,
// or by another thread at the end), it has exactly the samples of the worker's finished copy:
// the layer cut to the loop's length, its pending edge fades made, rotated to the loop's start.

TEST (WorkingCopyFill, theCopyIsTheFinishedLoopHoweverItsChunksAreCopied)
{
    const std::atomic<double> rate { 48000.0 };
    const LoopEdgeFades fades (rate);
    struct Case
    {
        int buffer, length, shift, fadeEnd;
    };
    // Lengths on and off the chunk size; shifts either way and past a chunk; fades pending at the
    // loop's length and at a shorter recorded end; a loop too short for fades.
    const Case cases[] = {
        { 30000, 30000, 0, 0 },         { 40000, 30000, 0, 0 },     { 40000, 30000, 5000, 0 },
        { 40000, 30000, -7000, 0 },     { 30000, 30000, 0, 30000 }, { 40000, 30000, 2500, 30000 },
        { 40000, 30000, -4097, 29000 }, { 8192, 8192, 4096, 8192 }, { 1000, 200, 17, 200 },
    };
    enum class Order { passesForward, passesBackward, budgetOnly, closedAtOnce };
    for (const auto& row : cases)
    {
        for (const auto order : { Order::passesForward, Order::passesBackward, Order::budgetOnly, Order::closedAtOnce })
        {
            SCOPED_TRACE (testing::Message() << row.length << " shift " << row.shift << " fades " << row.fadeEnd << " order " << (int) order);
            const auto layer = makeLoop (2, row.buffer);

            // The worker's finished copy, as the history's push makes it.
            Layer expected (2, row.length);
            for (int c = 0; c < 2; ++c)
                expected.copyFrom (c, 0, layer, c, 0, row.length);
            if (row.fadeEnd > 0)
                fades.applyEdgeFades (expected, row.fadeEnd);
            LoopStartCorrection::rotate (expected, row.shift);

            WorkingCopyFill fill;
            fill.reserveLocked (2, row.buffer);
            const int fadeSamples = row.fadeEnd > 0 ? fades.edgeFadeSamples (row.fadeEnd) : 0;
            ASSERT_TRUE (fill.open ({ &layer, row.length, row.shift, row.fadeEnd, fadeSamples }));
            switch (order)
            {
                case Order::passesForward:
                    for (int p = 0; p < row.length; p += 333)
                    {
                        ASSERT_NE (fill.beginWrite (p, std::min (333, row.length - p)), nullptr);
                        fill.endWrite();
                    }
                    break;
                case Order::passesBackward:
                    for (int p = row.length; p > 0; p -= 512)
                    {
                        ASSERT_NE (fill.beginWrite (std::max (0, p - 512), std::min (512, p)), nullptr);
                        fill.endWrite();
                        fill.advance (1); // at least one more chunk a block
                    }
                    break;
                case Order::budgetOnly:
                    while (! fill.isWhole())
                        fill.advance (512);
                    break;
                case Order::closedAtOnce:
                    ASSERT_NE (fill.beginWrite (row.length / 2, 1), nullptr);
                    fill.endWrite();
                    fill.closeAndWait();
                    EXPECT_EQ (fill.beginWrite (0, 1), nullptr); // closed: no pass enters
                    fill.completeClosed();
                    break;
            }
            EXPECT_TRUE (fill.isWhole());
            auto copy = fill.releaseLocked();
            ASSERT_NE (copy, nullptr);
            int at = 0;
            EXPECT_TRUE (sameSamples (*copy, expected, at)) << "first difference at " << at;
        }
    }
}

TEST (WorkingCopyFill, opensOnlyWithABufferMadeAheadThatFitsAndNeverAllocatesOnTheAudioThread)
{
    const auto layer = makeLoop (2, 20000);
    WorkingCopyFill fill;
    EXPECT_FALSE (fill.open ({ &layer, 20000, 0, 0, 0 })); // nothing made ahead
    fill.reserveLocked (2, 10000);
    EXPECT_FALSE (fill.open ({ &layer, 20000, 0, 0, 0 })); // too short
    fill.reserveLocked (1, 30000);
    EXPECT_FALSE (fill.open ({ &layer, 20000, 0, 0, 0 })); // another channel count
    fill.reserveLocked (2, 30000);

    AllocationCounter counter;
    ASSERT_TRUE (fill.open ({ &layer, 20000, 0, 0, 0 }));
    ASSERT_NE (fill.beginWrite (0, 512), nullptr);
    fill.endWrite();
    while (! fill.isWhole())
        fill.advance (512);
    EXPECT_EQ (counter.count(), 0);
    EXPECT_EQ (fill.getCopy()->getNumSamples(), 20000);

    // While a fill is open its buffer stays: a reserve meanwhile makes nothing new.
    auto* copy = fill.getCopy();
    fill.reserveLocked (2, 50000);
    EXPECT_EQ (fill.getCopy(), copy);
}

//==============================================================================
// Through the engine: the overdub starts in the first block after a load, or in the block in
// which a first loop ends on the audio thread (after-recording OVERDUB), while the history's
// worker never runs (gated, as on a machine that does not schedule it, or behind saves that keep
// the history's lock): nothing but the audio thread can make a working copy. The blocks run back
// to back on a thread of their own, far faster than real time, for several passes of the loop
// (far beyond the few seconds any bounded hold could keep). Every sample played in is in the loop
// afterwards, overdubbed with the feedback over what was there; Undo brings back the loop as it
// was; nothing is allocated on the audio thread.

namespace
{
struct OverdubCase
{
    const char* name;
    enum Start { afterALoad, afterAFirstLoopEndedOnTheAudioThread } start;
    bool writeLockHeldAtTheClose; // the close cannot fade the loop in place: its copy must
};

class OverdubWithoutWorkingCopy : public testing::TestWithParam<OverdubCase>
{
};

/** One engine pass of the overdub: what each loop sample becomes (dest x feedback + input). */
void overdubInto (Layer& expected, int position, long long firstInput, int count, float feedback)
{
    const int length = expected.getNumSamples();
    for (int k = 0; k < count; ++k)
    {
        const int p = (int) (((long long) position + k) % length);
        const float x = RampSignal::at (firstInput + k);
        expected.setSample (0, p, expected.getSample (0, p) * feedback + x);
        expected.setSample (1, p, expected.getSample (1, p) * feedback + -x);
    }
}
} // namespace

TEST_P (OverdubWithoutWorkingCopy, recordsEveryPassWhileTheWorkerNeverRuns)
{
    const auto& row = GetParam();
    LooperRig rig;
    rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    rig.set ("retroactive_loop_starts_param", 0.0f);
    rig.set ("transient_detection_param", 0.0f);
    rig.set ("fb", 0.5f); // exact in binary: the expected loop is computed sample for sample
    rig.drain();
    auto& history = rig.history();

    const int length = 5 * 48000 + 123; // not a whole number of blocks or chunks
    const int firstLoopLength = 240000;
    Layer loop;
    long long overdubStart = 0;
    int overdubPosition = 0;
    std::unique_ptr<LockHolder> write;

    if (row.start == OverdubCase::afterALoad)
    {
        loop = makeLoop (2, length);
        rig.process(); // blocks ran before the load, as in any host
        history.setWorkerGated (true); // it never makes the loaded loop's working copy
        history.replaceHistory (Layer (loop), 48000.0);
        rig.transport().armRecording (true); // the Overdub action
        overdubStart = rig.index;
        overdubPosition = rig.engine().playhead.load();
    }
    else
    {
        // A quantised stop on the message thread lets the recording run on to the next quarter
        // note (240000 samples), where the audio thread ends it, 384 samples into a block.
        rig.set (TransportManager::actionAfterRecordingParamID, (float) TransportManager::OVERDUB);
        rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
        rig.head.ppq = 0.0;
        rig.transport().armRecording (false);
        rig.processBlocks (460);
        rig.transport().stopRecording (false, false);
        rig.processBlocks (8);
        rig.drain();
        ASSERT_TRUE (history.isEmpty());
        ASSERT_EQ (rig.index, firstLoopLength - 384);
        awaitWorker (history);
        history.setWorkerGated (true); // it never makes the first loop's finished copy
        if (row.writeLockHeldAtTheClose)
            write = std::make_unique<LockHolder> (history.writeLock);
        overdubStart = firstLoopLength;
    }
    const int overdubSamples = 3 * (row.start == OverdubCase::afterALoad ? length : firstLoopLength) + 40000;

    // The blocks, back to back, on an audio thread of their own.
    rig.warmUpQueueForOtherThreads();
    std::atomic<long long> allocations { 0 };
    std::atomic<int> skippedAfterTheClose { 0 };
    std::thread audio ([&] {
        AllocationCounter counter;
        rig.process();
        if (write != nullptr)
            write->let(); // the close is past: the overdub's copy makes the fades itself
        skippedAfterTheClose = rig.engine().skippedWrites.load(); // the close block's own, when it waited
        while (rig.index < overdubStart + overdubSamples)
            rig.process ((int) std::min<long long> (512, overdubStart + overdubSamples - rig.index));
        allocations = counter.count();
    });
    audio.join();
    ASSERT_FALSE (history.isEmpty());
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
    EXPECT_EQ (history.getNumLayers(), 1); // the list never caught up
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (history.droppedOverdubSamples.load(), 0);
    EXPECT_EQ (rig.engine().skippedWrites.load(), skippedAfterTheClose.load());

    // The worker runs again and catches up; Play ends the overdub.
    history.setWorkerGated (false);
    awaitWorker (history);
    rig.drain();
    rig.transport().togglePlay (true);
    rig.drain();

    const auto overdubbed = history.copyCurrentLayer();
    ASSERT_TRUE (history.undo());
    const auto before = history.copyCurrentLayer();
    ASSERT_EQ (before.getNumSamples(), row.start == OverdubCase::afterALoad ? length : firstLoopLength);
    if (row.start == OverdubCase::afterALoad)
    {
        int at = 0;
        EXPECT_TRUE (sameSamples (before, loop, at)) << "the loaded loop differs at " << at;
    }

    Layer expected (before);
    overdubInto (expected, overdubPosition, overdubStart, overdubSamples, 0.5f);
    int at = 0;
    EXPECT_TRUE (sameSamples (overdubbed, expected, at)) << "the overdubbed loop differs at " << at;
}

INSTANTIATE_TEST_SUITE_P (
    LooperEngine, OverdubWithoutWorkingCopy,
    testing::Values (OverdubCase { "afterALoad", OverdubCase::afterALoad, false },
                     OverdubCase { "afterAFirstLoopEndedOnTheAudioThread", OverdubCase::afterAFirstLoopEndedOnTheAudioThread, false },
                     OverdubCase { "afterAFirstLoopWhoseFadesTheWorkerMakes", OverdubCase::afterAFirstLoopEndedOnTheAudioThread, true }),
    [] (const testing::TestParamInfo<OverdubCase>& info) { return std::string (info.param.name); });
