// The looper while a host holds its message thread up for seconds (loading a project, a modal
// dialog) and the main-thread queue is full: what the audio thread records and plays never
// waits for that thread.
#include <gtest/gtest.h>

#include "engine/LoopLengthManager.h"
#include "processor/Looper.h"
#include "support/LooperRig.h"
#include "support/TestSignals.h"

#include <vector>

namespace
{
struct StallRig : LooperRig
{
    explicit StallRig (int block) : LooperRig (48000.0, block)
    {
        // Off: a stop this soon after a grid point would be cut back to it.
        set ("retroactive_loop_starts_param", 0.0f);
    }

    /** Blocks up to target on an audio thread of their own while the message thread is held
        up: nothing posted to it runs, and the queue is full. Counts the audio thread's
        allocations. */
    void processStalled (long long target)
    {
        warmUpQueueForOtherThreads();
        fillMainThreadQueue();
        std::thread audio ([&] {
            AllocationCounter counter;
            processUntil (target);
            audioThreadAllocations += counter.count();
        });
        audio.join();
    }

    /** Blocks up to target as fast as they come, except that the history's worker gets the time
        a real audio thread would give it: a bigger recording buffer asked for is made before the
        next block. Unpaced, these blocks reach a buffer's end within milliseconds, and on a
        loaded machine the worker may not have run by then (a growth that came late). */
    void processUntilWithGrowth (long long target)
    {
        while (index < target)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            while (history().isGrowthPending() && juce::Time::getMillisecondCounter() < deadline)
                std::this_thread::yield();
            process (static_cast<int> (std::min<long long> (blockSize, target - index)));
        }
    }

    /** The message thread is back and catches up with everything queued. */
    void resumeMessageThread()
    {
        for (int i = 0; i < 3; ++i)
            drain();
    }
};
} // namespace

// "action_after_recording" OVERDUB with a quarter-note grid: the audio thread ends the first
// loop on the grid and the overdub begins in that block, before the layer it writes exists.
// The message thread is held up for 2.5 s, five passes of a half-second loop: every pass is
// recorded, each over the ones before, and Undo still gives the first loop back.
TEST (StalledMessageThread, anOverdubAfterTheFirstLoopRecordsEveryPass)
{
    for (const int block : { 512, 64 })
    {
        SCOPED_TRACE (block);
        StallRig rig (block);
        rig.set (TransportManager::actionAfterRecordingParamID, (float) TransportManager::OVERDUB);
        rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
        constexpr int length = 24000; // a quarter note at 120 BPM
        constexpr int passes = 5;

        rig.transport().armRecording (false);
        rig.processUntil (15360);
        rig.transport().stopRecording (false, false); // runs on to the next quarter note
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording);

        rig.processStalled ((long long) length * (1 + passes));
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
        rig.resumeMessageThread();
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
        rig.transport().togglePlay (true); // ends the overdub on the loop's start
        ASSERT_EQ (rig.history().undoRedo.getUndoCount(), 1);

        const auto overdubbed = rig.history().copyCurrentLayer();
        ASSERT_TRUE (rig.history().undo());
        const auto first = rig.history().copyCurrentLayer();
        ASSERT_EQ (first.getNumSamples(), length);
        ASSERT_EQ (overdubbed.getNumSamples(), length);
        for (int i = 0; i < length; ++i)
        {
            if (i >= 720 && i < length - 720)
                ASSERT_EQ (first.getSample (0, i), rig.inputAt (i)) << i;
            float expected = first.getSample (0, i);
            for (int p = 1; p <= passes; ++p)
                expected = expected + rig.inputAt ((long long) p * length + i);
            ASSERT_EQ (overdubbed.getSample (0, i), expected) << "sample " << i;
        }
    }
}

namespace
{
/** Input whose every sample tells when it was played in: t / 2^20, exact in a float. */
float timeCode (long long t)
{
    return (float) (t % (1 << 20)) / (float) (1 << 20);
}

/** A log that is slow to write on the message thread: the line the history writes when it
    pushes an undo step holds that thread up until the audio thread has played on. */
struct SlowLog : juce::Logger
{
    std::function<void()> wait;
    void logMessage (const juce::String& line) override
    {
        if (wait && line.startsWith ("Pushing new loop buffer") && juce::MessageManager::existsAndIsCurrentThread())
            wait();
    }
};

/** When a sample of the time code was played in (-1 for one that is not a whole step). */
long long timeOf (float x)
{
    const double t = (double) x * (double) (1 << 20);
    return std::abs (t - std::round (t)) < 1e-3 ? (long long) std::round (t) : -1;
}
} // namespace

// The musician's stop reaches the message thread while a real audio thread records on, at
// phases of its lateness against the blocks and the grid, and the message thread is held up
// again in the middle of ending the loop (a slow log write): the first loop then plays in time
// with what was played into it, each sample a whole number of loops after it was recorded.
TEST (StalledMessageThread, aFirstLoopPlaysInTimeWithWhatWasRecordedHoweverLateTheStopArrives)
{
    for (const bool retroactive : { false, true })
        for (const int heldBlocks : { 0, 2 })
            for (int phase = 0; phase < 6; ++phase)
            {
                SCOPED_TRACE (testing::Message() << "retroactive " << retroactive << ", held " << heldBlocks << " blocks, phase " << phase);
                LooperRig rig;
                rig.set ("retroactive_loop_starts_param", retroactive ? 1.0f : 0.0f);
                rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
                std::atomic<bool> recordingOver { false };
                rig.input = [&] (juce::AudioBuffer<float>& b, long long first) {
                    b.clear();
                    if (! recordingOver.load())
                        for (int i = 0; i < b.getNumSamples(); ++i)
                        {
                            b.setSample (0, i, timeCode (first + i));
                            b.setSample (1, i, -timeCode (first + i));
                        }
                };

                // The audio thread plays on until two whole loops after the recording ended, however
                // late a loaded machine let the message thread end it.
                constexpr long long maxTotal = 1 << 21;
                std::vector<float> out ((size_t) maxTotal);
                std::atomic<long long> played { 0 };
                std::atomic<long long> loopEnd { -1 };
                std::atomic<bool> done { false };

                SlowLog log;
                log.wait = [&] {
                    const auto until = played.load() + heldBlocks * 512;
                    while (played.load() < until && ! done.load())
                        std::this_thread::yield();
                };
                juce::Logger::setCurrentLogger (&log);

                rig.transport().armRecording (false);
                std::thread audio ([&] {
                    while (rig.index + 512 <= maxTotal)
                    {
                        if (const auto end = loopEnd.load(); end > 0 && rig.index >= 3 * end + 8192)
                            break;
                        recordingOver = rig.transport().getState() != TransportState::Recording && rig.index > 0;
                        if (recordingOver.load() && loopEnd.load() < 0)
                            loopEnd = rig.index;
                        const auto& block = rig.process();
                        for (int i = 0; i < block.getNumSamples(); ++i)
                            out[(size_t) (rig.index - block.getNumSamples() + i)] = block.getSample (0, i);
                        played = rig.index;
                        // Ten times faster than real time: the message thread's work takes a few
                        // blocks, as it does against a real device.
                        std::this_thread::sleep_for (std::chrono::microseconds (1000));
                    }
                    done = true;
                });

                // Handled about 0.9 s in, at a phase that moves through the blocks and across
                // the quarter note at 48000 from one run to the next.
                const long long handledAt = 43000 + phase * 1531;
                while (played.load() < handledAt)
                    std::this_thread::yield();
                rig.transport().stopRecording (false, false);
                while (! done.load())
                {
                    rig.drain();
                    std::this_thread::yield();
                }
                audio.join();
                rig.drain();
                juce::Logger::setCurrentLogger (nullptr);

                ASSERT_FALSE (rig.history().isEmpty());
                const int length = rig.history().getLayerLength();
                ASSERT_GT (loopEnd.load(), 0);
                // Well after the recording the input is silent: the loop alone is heard.
                long long inTime = 0, checked = 0, lateBy = 0;
                for (long long t = loopEnd.load() + 4096; t < played.load() - 1024; ++t)
                {
                    const long long recorded = timeOf (out[(size_t) t]);
                    if (recorded <= 0)
                        continue; // an edge fade, or silence
                    ++checked;
                    if ((t - recorded) % length == 0)
                        ++inTime;
                    else
                        lateBy = (t - recorded) % length;
                }
                ASSERT_GT (checked, length);
                EXPECT_GT (inTime, checked * 95 / 100) << "loop length " << length << ", " << checked - inTime << " samples out of time, heard " << lateBy << " samples late";
            }
}

// A fixed-length first loop ends on the audio thread at its buffer's end, with a start
// correction pending, while the message thread is held up and its queue is full. The close
// finishes the loop: its edge fades and the rotation that puts its corrected start at sample 0.
// Played on from the sample after the last recorded one, the loop is heard exactly as it was
// recorded (faded at its ends) in every block, before and after the finished loop reaches the
// audio thread; the loop kept is that recording, faded and rotated; an overdub that begins at
// the close records every pass over it.
TEST (StalledMessageThread, aFirstLoopClosedOnTheAudioThreadIsHeardAndKeptWithItsCorrectedStart)
{
    struct Case
    {
        int block, correction;
        TransportManager::ActionAfterRecording after;
    };
    const Case cases[] = {
        { 512, -3000, TransportManager::PLAY },    { 64, -3000, TransportManager::PLAY },
        { 512, 2500, TransportManager::PLAY },     { 64, 2500, TransportManager::PLAY },
        { 512, -3000, TransportManager::OVERDUB }, { 64, 2500, TransportManager::OVERDUB },
    };
    constexpr int length = 96000; // one bar at 120 BPM
    constexpr int fade = 720;     // 15 ms

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.block << ", correction " << c.correction << ", after " << (int) c.after);
        StallRig rig (c.block);
        rig.set ("retroactive_loop_starts_param", 1.0f);
        rig.set (TransportManager::actionAfterRecordingParamID, (float) c.after);
        rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
        const bool overdub = c.after == TransportManager::OVERDUB;

        // The time code from the first recorded block on; silent once the loop has closed, unless
        // an overdub records on.
        std::atomic<long long> silentFrom { -1 };
        rig.input = [&] (juce::AudioBuffer<float>& b, long long first) {
            b.clear();
            const long long silent = silentFrom.load();
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (silent < 0 || first + i < silent)
                {
                    b.setSample (0, i, timeCode (first + i));
                    b.setSample (1, i, -timeCode (first + i));
                }
        };

        rig.transport().armRecording (false);
        rig.processUntil (length / 2);
        ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
        rig.history().startCorrection.setOffset (c.correction);

        // An overdub records one and a half loops here: over the close's view, into the working
        // copy it makes itself, and on after the list has taken that copy.
        const long long after = overdub ? length + length / 2 : 2 * length;
        constexpr long long maxTotal = 4 * length;
        std::vector<float> out ((size_t) maxTotal * 2);
        long long closedBlockEnd = -1;
        rig.warmUpQueueForOtherThreads();
        rig.fillMainThreadQueue();
        std::thread audio ([&] {
            AllocationCounter counter;
            while (rig.index + c.block <= maxTotal && (closedBlockEnd < 0 || rig.index < closedBlockEnd + after))
            {
                const auto& b = rig.process();
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    out[(size_t) (rig.index - b.getNumSamples() + i) * 2] = b.getSample (0, i);
                    out[(size_t) (rig.index - b.getNumSamples() + i) * 2 + 1] = b.getSample (1, i);
                }
                if (closedBlockEnd < 0 && ! rig.history().isEmpty())
                {
                    closedBlockEnd = rig.index;
                    if (! overdub)
                        silentFrom = rig.index;
                }
            }
            rig.audioThreadAllocations += counter.count();
        });
        audio.join();
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
        ASSERT_GT (closedBlockEnd, 0);
        rig.resumeMessageThread();
        const long long overdubEnd = rig.index;
        if (overdub)
        {
            rig.transport().togglePlay (true); // ends the overdub where it is
            rig.drain();
        }

        const auto kept = rig.history().copyCurrentLayer();
        if (overdub)
            ASSERT_TRUE (rig.history().undo());
        const auto loop = rig.history().copyCurrentLayer();
        ASSERT_EQ (loop.getNumSamples(), length);

        // What was recorded, from the time code in the middle of the loop: faded at its ends.
        const auto rotated = [&] (long long j) { return (int) (((j + c.correction) % length + length) % length); };
        const long long firstRecorded = timeOf (loop.getSample (0, rotated (length / 2))) - length / 2;
        ASSERT_GE (firstRecorded, 0);
        juce::AudioBuffer<float> recorded (2, length);
        for (int j = 0; j < length; ++j)
        {
            recorded.setSample (0, j, timeCode (firstRecorded + j));
            recorded.setSample (1, j, -timeCode (firstRecorded + j));
        }
        recorded.applyGainRamp (0, fade, 0.0f, 1.0f);
        recorded.applyGainRamp (length - fade, fade, 1.0f, 0.0f);

        // Kept with its corrected start at sample 0: recorded sample j at (j + correction) mod length.
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < length; ++j)
                ASSERT_EQ (loop.getSample (ch, rotated (j)), recorded.getSample (ch, j)) << "channel " << ch << ", recorded sample " << j;

        const long long closedAt = firstRecorded + length; // the sample after the last one recorded
        ASSERT_LE (closedAt, closedBlockEnd);
        ASSERT_GT (closedAt, closedBlockEnd - c.block);
        if (! overdub)
        {
            // Heard as recorded, from the block after the close on.
            for (long long t = closedBlockEnd; t < rig.index; ++t)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (out[(size_t) t * 2 + (size_t) ch], recorded.getSample (ch, (int) ((t - closedAt) % length)))
                        << "channel " << ch << ", " << t - closedAt << " samples after the close";
            continue;
        }

        // Every pass of the overdub over the loop, in the order played.
        juce::AudioBuffer<float> expected (loop);
        for (long long t = closedAt; t < overdubEnd; ++t)
        {
            const int p = rotated (t - closedAt);
            expected.setSample (0, p, expected.getSample (0, p) + timeCode (t));
            expected.setSample (1, p, expected.getSample (1, p) - timeCode (t));
        }
        ASSERT_EQ (kept.getNumSamples(), length);
        for (int ch = 0; ch < 2; ++ch)
            for (int p = 0; p < length; ++p)
                ASSERT_EQ (kept.getSample (ch, p), expected.getSample (ch, p)) << "channel " << ch << ", sample " << p;
    }
}

namespace
{
/** Waits, on the message thread, until the history's worker has made what the audio thread
    handed it (a trim or a resize) and the current layer has this length. */
bool layerReachesLength (LooperRig& rig, int length)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (rig.history().getLayerLength() != length && juce::Time::getMillisecondCounter() < deadline)
    {
        rig.drain();
        std::this_thread::yield();
    }
    return rig.history().getLayerLength() == length;
}
} // namespace

// "loop_length" 1 BAR, "looq_quantize" 1 BAR: the host's tempo steps on the bar line where the
// armed first loop starts, in that very block, and the message thread is held up throughout.
// The loop is one bar at the tempo it was recorded at, every sample the input's. A bar longer
// than the buffer made for the old tempo needs a bigger one from the history's worker; when
// that worker is held up past the buffer's end (the last row), the loop ends whole at the end
// of the buffer it has, and the late growth is counted.
TEST (StalledMessageThread, aFixedLengthFirstLoopTakesTheTempoOfTheBarItStartsOn)
{
    struct Case
    {
        double before, after;
        int length;
        bool workerHeldUp = false;
    };
    for (const auto& c : { Case { 120.0, 100.0, 115200 }, Case { 100.0, 120.0, 96000 }, Case { 120.0, 120.0, 96000 },
                           Case { 120.0, 60.0, 192000 }, Case { 120.0, 100.0, 96000, true } })
    {
        SCOPED_TRACE (testing::Message() << c.before << " to " << c.after << " BPM" << (c.workerHeldUp ? ", worker held up" : ""));
        constexpr int block = 500;
        StallRig rig (block);
        rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::Whole1_BAR);

        // The last block before the bar line, at the old tempo; the message thread keeps up.
        rig.head.bpm = c.before;
        rig.head.ppq = -(block / 48000.0) * (c.before / 60.0);
        rig.process();
        rig.drain();
        ASSERT_EQ (*rig.head.ppq, 0.0);
        ASSERT_EQ (rig.history().getLayerLength(), (int) (4 * 60.0 / c.before * 48000.0));

        rig.transport().armRecording (false);
        rig.head.bpm = c.after;
        rig.onAudioThread = true;
        rig.messageThreadStalled = true;
        rig.warmUpQueueForOtherThreads();
        rig.fillMainThreadQueue();
        const long long end = block + c.length + 4 * block;
        if (c.workerHeldUp)
        {
            rig.history().setWorkerGated (true);
            rig.processUntil (end);
            rig.history().setWorkerGated (false);
        }
        else
        {
            rig.processUntilWithGrowth (end);
        }
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing) << "the loop ended on the audio thread";
        EXPECT_EQ (rig.history().lateGrowths.load(), c.workerHeldUp ? 1 : 0);

        rig.resumeMessageThread();
        ASSERT_TRUE (layerReachesLength (rig, c.length)) << "loop length " << rig.history().getLayerLength();
        EXPECT_TRUE (rig.loopIsInputWithEdgeFades (block, c.length, 720));
    }
}

// A change of "loop_length" on the message thread meets a first recording that the audio
// thread starts while the message thread is held up inside the change (the history's lock is
// busy): what the recording wrote meanwhile is never replaced by silence.
TEST (StalledMessageThread, aLoopLengthChangeThatMeetsAStartingRecordingKeepsWhatItRecorded)
{
    StallRig rig (512);
    rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
    rig.drain();
    constexpr int blocks = 20;

    // Told first (listeners are called most recently added first): the change has begun.
    struct Changing : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<bool> begun { false };
        void parameterChanged (const juce::String&, float) override { begun = true; }
    } changing;
    rig.looper.parameters.addParameterListener (LoopLengthManager::paramID, &changing);

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::SpinLock::ScopedLockType lock (rig.history().structureLock);
        held = true;
        while (! release.load())
            std::this_thread::yield();
    });
    while (! held.load())
        std::this_thread::yield();

    std::thread audio ([&] {
        while (! changing.begun.load())
            std::this_thread::yield();
        rig.transport().armRecording (false);
        for (int b = 0; b < blocks; ++b)
            rig.process();
        release = true;
    });

    rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole2_BARS);
    audio.join();
    holder.join();
    rig.looper.parameters.removeParameterListener (LoopLengthManager::paramID, &changing);
    rig.drain();

    ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
    ASSERT_TRUE (rig.history().isEmpty());
    const auto layer = rig.history().copyCurrentLayer();
    ASSERT_GE (layer.getNumSamples(), blocks * 512);
    for (int i = 0; i < blocks * 512; ++i)
        ASSERT_EQ (layer.getSample (0, i), rig.inputAt (i)) << "sample " << i;
}
