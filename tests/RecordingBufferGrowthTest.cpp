// The first recording's buffer: what a grown buffer holds when the audio thread adopts it, and
// how much a buffer grows for recordings that come at real time or many times faster.
#include "engine/LoopBufferHistory.h"
#include "support/LooperRig.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
/** A thread of its own that runs one step at a time, each to its end before run() returns: the
    test decides exactly where another thread's work lands between two of them. */
class StepThread
{
public:
    StepThread() : thread ([this] { loop(); }) {}

    ~StepThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run (std::function<void()> f)
    {
        std::unique_lock<std::mutex> lock (mutex);
        step = std::move (f);
        wake.notify_all();
        wake.wait (lock, [this] { return step == nullptr; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return quit || step != nullptr; });
            if (step == nullptr)
                return;
            step();
            step = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> step;
    bool quit = false;
    std::thread thread;
};

/** The audio thread's loop write, as the engine makes it: one try of the write lock, the
    samples, then the note of what was written. */
void record (LoopBufferHistory& history, int position, int count, float first)
{
    ASSERT_TRUE (history.writeLock.tryEnter());
    ASSERT_TRUE (history.canWriteAudioLayer());
    auto* layer = history.getAudioLayer();
    for (int c = 0; c < layer->getNumChannels(); ++c)
        for (int i = 0; i < count; ++i)
            layer->setSample (c, position + i, first + (float) i);
    history.noteWritten (position, count);
    history.writeLock.exit();
}
} // namespace

// The start refiner moves a first recording's playhead back to sample 0 when it finds the onset,
// and the recording writes its first samples again. When the worker's growth copy lands between
// that restart and the audio thread's adoption of the grown buffer, the adopted buffer must hold
// the restarted samples, not the ones the copy read before them. Rows: a restart in the
// recording's first moments (where the refiner restarts it), and a rewrite far behind the end of
// a recording whose start the worker has copied already.
TEST (RecordingBufferGrowth, aRecordingRestartedBeforeTheGrownBufferIsAdoptedKeepsWhatItWroteSince)
{
    struct Case
    {
        const char* name;
        int recorded, rewriteAt, rewriteCount;
    };
    for (const auto& row : { Case { "restart at sample 0 in the first moments", 1200, 0, 700 },
                             Case { "rewrite behind the end of a longer recording", 12000, 1000, 2000 } })
    {
        SCOPED_TRACE (row.name);
        constexpr double rate = 8000.0;
        LoopBufferHistory history;
        history.setFormat (2, rate);
        history.setMaxLength (2.0, false); // a 2 s buffer: the worker grows it at once
        ASSERT_TRUE (history.isEmpty());
        const int before = history.getLayerLength();
        ASSERT_EQ (before, 16000);

        StepThread audio;
        std::optional<LoopBufferHistory::AudioBlock> block;
        audio.run ([&] {
            block.emplace (history);
            record (history, 0, row.recorded, 1.0f);
        });
        // The worker's growth step, while the audio thread is inside the block that recorded.
        history.extendRecordingBuffer();
        audio.run ([&] {
            record (history, row.rewriteAt, row.rewriteCount, -5000.0f); // the restart
            block.reset();
        });
        audio.run ([&] { const LoopBufferHistory::AudioBlock next (history); }); // adopts the grown buffer

        ASSERT_GT (history.getLayerLength(), before) << "the grown buffer was adopted";
        const auto loop = history.copyCurrentLayer();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < row.recorded; ++i)
            {
                const bool rewritten = i >= row.rewriteAt && i < row.rewriteAt + row.rewriteCount;
                const float expected = rewritten ? -5000.0f + (float) (i - row.rewriteAt) : 1.0f + (float) i;
                ASSERT_EQ (loop.getSample (c, i), expected) << "channel " << c << ", sample " << i;
            }
    }
}

namespace
{
std::atomic<double> fakeSeconds { 0.0 };
double fakeClock() noexcept { return fakeSeconds.load(); }
} // namespace

// A first recording of 60 s whose blocks come at real time, ten and fifty times faster, with the
// history's worker held up for a while at every growth step (less than the lead it is given).
// The clock the history measures the rate by is the test's own, which each block advances by
// its length at that speed. The recording is never ended early at a buffer's end nor padded;
// at real time its buffer is never more than 11 s longer than what it recorded (the lead and one
// step), where growth by doubling made it 310 s.
TEST (RecordingBufferGrowth, aFirstRecordingsBufferGrowsByWhatTheRateItComesAtNeeds)
{
    struct Case
    {
        const char* name;
        double speed, workerHeldSeconds;
    };
    constexpr double rate = 16000.0;
    constexpr int block = 512;
    constexpr int length = 60 * (int) rate;
    for (const auto& row : { Case { "real time", 1.0, 3.0 }, Case { "ten times real time", 10.0, 1.0 },
                             Case { "fifty times real time", 50.0, 0.2 } })
    {
        SCOPED_TRACE (row.name);
        fakeSeconds = 1000.0;
        LooperRig rig (rate, block);
        rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        auto& history = rig.history();
        history.setRecordingClock (&fakeClock);
        rig.warmUpQueueForOtherThreads();
        rig.transport().armRecording (false);

        std::atomic<bool> done { false };
        long long endedAt = -1;
        int longest = 0;
        std::thread audio ([&] {
            double heldSince = -1.0;
            while (rig.index < length)
            {
                const int n = (int) std::min<long long> (block, length - rig.index);
                rig.process (n);
                fakeSeconds = fakeSeconds.load() + n / (row.speed * rate);
                if (rig.transport().getState() != TransportState::Recording && endedAt < 0)
                    endedAt = rig.index;
                if (heldSince < 0.0)
                    longest = std::max (longest, history.getLayerLength());

                // The worker is held up (it waits for the history's lock) from the moment a
                // growth step is asked for, for the given time at this speed.
                if (heldSince < 0.0 && history.isGrowthPending())
                {
                    history.structureLock.enter();
                    heldSince = fakeSeconds.load();
                }
                else if (heldSince >= 0.0 && fakeSeconds.load() - heldSince >= row.workerHeldSeconds)
                {
                    history.structureLock.exit();
                    heldSince = -1.0;
                    // Then it takes no time on the test's clock.
                    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
                    while (history.isGrowthPending() && juce::Time::getMillisecondCounter() < deadline)
                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            }
            if (heldSince >= 0.0)
                history.structureLock.exit();
            done = true;
        });
        while (! done.load())
        {
            rig.drain();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        audio.join();
        rig.drain();

        EXPECT_EQ (endedAt, -1) << "the first recording ended by itself";
        EXPECT_EQ (history.lateGrowths.load(), 0);
        if (row.speed == 1.0)
            EXPECT_LE (longest, length + 11 * (int) rate);
        rig.transport().stopRecording (false, false);
        rig.drain();
        ASSERT_FALSE (history.isEmpty());
        const auto loop = history.copyCurrentLayer();
        ASSERT_EQ (loop.getNumSamples(), length);
        constexpr int fade = 240; // exact between the edge fades
        for (int i = fade; i < length - fade; ++i)
            ASSERT_EQ (loop.getSample (0, i), RampSignal::at (i)) << i;
    }
}

// The same restart with nothing ordering the two threads: the audio thread records a first loop,
// going back to sample 0 now and then in its first moments as the start refiner does, while the
// worker's growth step runs as often as it may. The worker never reads a sample the audio
// thread may be writing (the thread sanitizer runs this), and whichever buffer the recording
// ends in holds every sample as it was last written.
TEST (EngineStress, aFirstRecordingRestartedInItsFirstMomentsWhileItsBufferGrowsKeepsWhatItWrote)
{
    constexpr double rate = 8000.0;
    constexpr int block = 64;
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE (round);
        LoopBufferHistory history;
        history.setFormat (2, rate);
        history.setMaxLength (2.0, false); // the worker grows the buffer at once
        std::vector<float> written (16000, 0.0f);
        int end = 0;
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            int position = 0;
            float value = 1.0f;
            // Restarts in the first blocks, within the first 100 ms as the refiner's; then on
            // to 1.5 s.
            for (int b = 0; position + block <= 12000; ++b)
            {
                const LoopBufferHistory::AudioBlock scope (history);
                if (b < 40 && b % 5 == 4)
                    position = (int) ((b / 5) % 3) * block;
                if (history.writeLock.tryEnter())
                {
                    auto* layer = history.getAudioLayer();
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            layer->getWritePointer (c)[position + i] = value + (float) i;
                    history.noteWritten (position, block);
                    history.writeLock.exit();
                    for (int i = 0; i < block; ++i)
                        written[(size_t) (position + i)] = value + (float) i;
                    end = std::max (end, position + block);
                }
                value += (float) block;
                position += block;
            }
            done = true;
        });
        while (! done.load())
            history.extendRecordingBuffer();
        audio.join();
        { const LoopBufferHistory::AudioBlock scope (history); } // adopts a buffer offered last

        const auto loop = history.copyCurrentLayer();
        ASSERT_GE (loop.getNumSamples(), end);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < end; ++i)
                ASSERT_EQ (loop.getSample (c, i), written[(size_t) i]) << "channel " << c << ", sample " << i;
    }
}
