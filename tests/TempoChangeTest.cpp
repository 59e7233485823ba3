#include "engine/LoopRetiming.h"
#include "engine/TempoChangeHandler.h"
#include "support/CapturingLogger.h"
#include "support/RetimingRig.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using common::pi;

/** A loop of a tone: channel 1 is channel 0 times rightGain. */
juce::AudioBuffer<float> toneLoop (int length, double frequency, double rate, float rightGain = 1.0f)
{
    juce::AudioBuffer<float> loop (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto x = (float) (0.5 * std::sin (2.0 * pi * frequency * i / rate));
        loop.setSample (0, i, x);
        loop.setSample (1, i, rightGain * x);
    }
    return loop;
}

/** The frequency of a clean tone from its rising zero crossings (interpolated) in [from, to). */
double measuredFrequency (const float* x, int from, int to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

struct RetimeRig : RetimingRig
{
    RetimeRig()
    {
        set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        drain();
    }

    /** Waits (bounded) for a re-timing job to end, running the message thread's work. */
    bool waitForRetiming()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (handler().isRetiming() && juce::Time::getMillisecondCounter() < deadline)
        {
            settle();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        settle();
        return ! handler().isRetiming();
    }

    /** A loop that plays, as a recorded one would. */
    void playLoop (juce::AudioBuffer<float> loop)
    {
        history().replaceHistory (std::move (loop), rate);
        settle();
        transport().togglePlay (false);
        process();
        settle();
        ASSERT_EQ (transport().getState(), TransportState::Playing);
    }

    /** One block as a host plays it: the tempo of the block, then the block; a host whose
        processor is suspended outputs silence without calling it (as the plug-in wrapper and
        the standalone player do), and the message thread keeps running. Returns true when the
        block was heard with the dry input in it. */
    bool hostBlock (double bpm)
    {
        head.bpm = bpm;
        if (looper.isSuspended())
        {
            output.setSize (2, blockSize, false, false, true);
            output.clear();
            head.advance (blockSize, rate);
            index += blockSize;
            settle();
            return false;
        }
        process();
        settle();
        // The input ramp is never zero over a whole block: a silent block lost the dry input.
        return output.getMagnitude (0, 0, blockSize) > 0.0f;
    }

    /** Blocks at a new tempo until it has re-timed the loop (after the settle time), then the
        re-timing to its end. */
    void changeTempo (double bpm)
    {
        head.bpm = bpm;
        ASSERT_TRUE (processUntilRetiming());
        ASSERT_TRUE (waitForRetiming());
    }

    /** Blocks at the current tempo until one starts a re-timing; false when none does within a
        second. (A job that fails may end within the very block that started it.) */
    bool processUntilRetiming()
    {
        const int before = handler().getRetimingsStarted();
        for (int b = 0; b * blockSize < (int) rate; ++b)
        {
            process();
            if (handler().getRetimingsStarted() != before)
                return true;
        }
        return false;
    }
};
} // namespace

// The rule, block by block (512 samples at 48 kHz): a tempo that differs from the loop's by at
// least 0.01 BPM re-times the loop once it has held within 0.01 BPM of one value for the settle
// time, which a slow drift reaches as well as a step.
TEST (TempoChange, theTempoRuleRetimesOnlyARealChangeOfAnExistingLoopOnceItHolds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Blocks from a new tempo's first block to the block that re-times for it.
    const int settle = (int) std::ceil (TempoChangeHandler::settleSeconds * 48000.0 / 512.0);
    struct Case
    {
        const char* what;
        bool loopExists;
        std::vector<std::pair<double, int>> tempos; // a tempo and for how many blocks
        std::vector<int> retimeAt;                  // the blocks whose call starts a re-timing
    };
    const std::vector<Case> cases {
        { "first block only records the tempo", true, { { 90.0, 40 } }, {} },
        { "a change while the loop is empty", false, { { 120.0, 1 }, { 60.0, 40 } }, {} },
        { "a drift of 0.004 BPM per block", true, { { 120.0, 1 }, { 120.004, 1 }, { 120.008, 1 }, { 120.012, 1 }, { 120.016, 1 }, { 120.02, 40 } }, { 3 + settle } },
        { "just below the threshold", true, { { 120.0, 1 }, { 120.0099, 40 } }, {} },
        { "exactly the threshold", true, { { 120.0, 1 }, { 120.01, 40 } }, { 1 + settle } },
        { "a step and back before it settles", true, { { 120.0, 1 }, { 130.0, settle - 1 }, { 120.0, 40 } }, {} },
        { "a second step restarts the wait", true, { { 120.0, 1 }, { 130.0, settle - 1 }, { 140.0, 40 } }, { settle + settle } },
        { "two steps, each held", true, { { 120.0, 1 }, { 100.0, 40 }, { 120.0, 40 } }, { 1 + settle, 41 + settle } },
        { "NaN is ignored", true, { { 120.0, 1 }, { nan, 40 }, { 120.0, 1 } }, {} },
        { "zero is ignored", true, { { 120.0, 1 }, { 0.0, 40 }, { 120.0, 1 } }, {} },
        { "a negative tempo is ignored", true, { { 120.0, 1 }, { -60.0, 40 }, { 120.0, 1 } }, {} },
        { "an infinite tempo is ignored", true, { { 120.0, 1 }, { inf, 20 }, { -inf, 20 }, { 120.0, 1 } }, {} },
        { "a ratio above 256 keeps the loop", true, { { 120.0, 1 }, { 0.4, 40 } }, {} },
        { "a ratio below 1/256 keeps the loop", true, { { 1.0, 1 }, { 300.0, 40 } }, {} },
        { "an ignored tempo does not hide the next change", true, { { 120.0, 1 }, { nan, 1 }, { 60.0, 40 } }, { 2 + settle } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RetimeRig rig;
        if (c.loopExists)
            rig.history().replaceHistory (toneLoop (4800, 440.0, 48000.0), 48000.0);

        std::vector<int> started;
        int block = 0;
        for (const auto& [tempo, count] : c.tempos)
            for (int i = 0; i < count; ++i, ++block)
            {
                // From the audio thread, as the processor calls it: the job then waits in the
                // queue for the message thread, so nothing resumes processing before the check.
                bool retimes = false;
                std::thread audio ([&, tempo = tempo] { retimes = rig.handler().tempoChanged (tempo, 512, rig.looper); });
                audio.join();
                EXPECT_FALSE (rig.looper.isSuspended());
                if (retimes)
                    started.push_back (block);
                ASSERT_TRUE (rig.waitForRetiming());
                EXPECT_FALSE (rig.looper.isSuspended());
            }
        EXPECT_EQ (started, c.retimeAt);
        if (c.loopExists && c.retimeAt.empty())
            EXPECT_EQ (rig.history().getLayerLength(), 4800);
    }
}

// A master loop's tempo that the session takes is the loop's own: whether the session reports
// it before the loop is committed or a few blocks after, it re-times nothing. A loop tempo that
// no committed loop follows within a second is forgotten, and a real change after it re-times.
TEST (TempoChange, aMasterLoopsOwnTempoIsNoChangeWhicheverArrivesFirst)
{
    const int settle = (int) std::ceil (TempoChangeHandler::settleSeconds * 48000.0 / 512.0);
    struct Step
    {
        double tempo;
        int blocks;
        bool loopTempoBefore = false; // setLoopTempo (80) before these blocks
        bool commitBefore = false;    // the loop is committed before these blocks
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> retimeAt;
    };
    const std::vector<Case> cases {
        { "the session reports the tempo before the commit", { { 120.0, 1 }, { 80.0, 1, true }, { 80.0, 40, false, true } }, {} },
        { "the commit comes before the session reports it", { { 120.0, 1 }, { 120.0, 5, true, true }, { 80.0, 40 } }, {} },
        { "no loop within a second", { { 120.0, 1 }, { 100.0, 100, true }, { 100.0, 40, false, true } }, {} },
        { "a real change afterwards", { { 120.0, 1 }, { 80.0, 10, true, true }, { 100.0, 40 } }, { 11 + settle } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RetimeRig rig;
        std::vector<int> started;
        int block = 0;
        for (const auto& step : c.steps)
        {
            if (step.loopTempoBefore)
                rig.handler().setLoopTempo (80.0);
            if (step.commitBefore)
                rig.history().replaceHistory (toneLoop (4800, 440.0, 48000.0), 48000.0);
            for (int i = 0; i < step.blocks; ++i, ++block)
            {
                bool retimes = false;
                std::thread audio ([&] { retimes = rig.handler().tempoChanged (step.tempo, 512, rig.looper); });
                audio.join();
                if (retimes)
                    started.push_back (block);
                ASSERT_TRUE (rig.waitForRetiming());
            }
        }
        EXPECT_EQ (started, c.retimeAt);
    }
}

// Tempo driven through the processor as a host does: a new tempo in every block of a ramp, a
// step on a bar line. The loop is re-timed once, from the tempo it was timed at to the tempo
// that holds, after the tempo has settled: a gentle ramp is followed all the way, a steep one
// does not re-time at every block (each re-timing holds the output silent), and a ramp that
// comes back where it started leaves the loop as it was. The input is never silenced while the
// tempo moves.
TEST (TempoChange, aRampOrAStepReTimesTheLoopOnceToTheTempoThatHolds)
{
    constexpr double blockSeconds = 512.0 / 48000.0;
    struct Segment
    {
        double to, seconds; // a linear ramp to `to`; 0 s is a step
    };
    struct Case
    {
        const char* what;
        std::vector<Segment> segments;
        bool retimes;
    };
    const std::vector<Case> cases {
        { "a gentle ramp, 0.009 BPM per block", { { 140.0, 20.0 / 0.009 * blockSeconds } }, true },
        { "a steep ramp, 0.05 BPM per block for 4 s", { { 120.0 + 0.05 * std::floor (4.0 / blockSeconds), std::floor (4.0 / blockSeconds) * blockSeconds } }, true },
        { "a step on a bar line", { { 100.0, 0.0 } }, true },
        { "up and back down again", { { 130.0, 2.0 }, { 120.0, 2.0 } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RetimeRig rig;
        rig.head.playing = true;
        constexpr int length = 24000; // one beat at 120 BPM
        rig.playLoop (toneLoop (length, 441.0, 48000.0));
        CapturingLogger log;

        // Steps and ramps begin on a bar line.
        while (*rig.head.ppq < 4.0)
            ASSERT_TRUE (rig.hostBlock (120.0));

        double tempo = 120.0;
        int silentWhileMoving = 0;
        for (const auto& segment : c.segments)
        {
            const int blocks = std::max (1, (int) std::lround (segment.seconds / blockSeconds));
            const double from = tempo;
            for (int b = 1; b <= blocks; ++b)
            {
                tempo = from + (segment.to - from) * b / blocks;
                if (! rig.hostBlock (tempo))
                    ++silentWhileMoving;
            }
        }
        // The tempo holds for a second (the host plays on meanwhile), then the job is awaited.
        for (int b = 0; b < (int) (1.0 / blockSeconds); ++b)
            rig.hostBlock (tempo);
        ASSERT_TRUE (rig.waitForRetiming());
        for (int b = 0; b < 4; ++b)
            rig.hostBlock (tempo);

        EXPECT_EQ (silentWhileMoving, 0);
        const int retimings = log.countOf ("Repitch stretching buffer. Ratio: " + juce::String (120.0 / tempo));
        int anyRetimings = 0;
        for (const auto& line : log.lines())
            anyRetimings += line.contains ("stretching buffer") ? 1 : 0;
        EXPECT_EQ (anyRetimings, retimings) << "re-timed to another tempo";
        EXPECT_EQ (retimings, c.retimes ? 1 : 0);
        EXPECT_EQ (rig.history().getLayerLength(), c.retimes ? juce::roundToInt (length * 120.0 / tempo) : length);
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    }
}

TEST (TempoChange, repitchFrom120To60DoublesTheLengthAndHalvesThePitch)
{
    RetimeRig rig;
    // Long enough to be converted in parts; a whole number of cycles, so the loop is seamless.
    rig.history().replaceHistory (toneLoop (120000, 1000.0, 48000.0), 48000.0);
    rig.process(); // 120 BPM
    rig.changeTempo (60.0);

    ASSERT_EQ (rig.history().getLayerLength(), 240000);
    const auto loop = rig.history().copyCurrentLayer();
    EXPECT_NEAR (measuredFrequency (loop.getReadPointer (0), 0, 240000, 48000.0), 500.0, 0.01);
    EXPECT_NEAR (measuredFrequency (loop.getReadPointer (1), 0, 240000, 48000.0), 500.0, 0.01);
    // Sample for sample a sine from phase 0 at half the frequency: the start lines up, and
    // neither the loop's seam nor the joins of the parts show.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 240000; ++i)
            worst = std::max (worst, std::abs (loop.getSample (c, i) - (float) (0.5 * std::sin (2.0 * pi * 500.0 * i / 48000.0))));
    EXPECT_LT (worst, 2e-3f);
}

TEST (TempoChange, stretchKeepsThePitchWithinOneBinAtTheNewLength)
{
    for (const double ratio : { 1.2, 0.8, 2.0 })
    {
        SCOPED_TRACE (ratio);
        LoopBufferHistory history;
        history.setFormat (2, 48000.0);
        constexpr int length = 96000;
        constexpr double tone = 441.0;
        history.replaceHistory (toneLoop (length, tone, 48000.0), 48000.0);

        ASSERT_TRUE (history.timeStretch (ratio));
        const int n = juce::roundToInt (length * ratio);
        ASSERT_EQ (history.getLayerLength(), n);
        const auto loop = history.copyCurrentLayer();
        const double bin = 48000.0 / 6144.0; // the stretcher's FFT at 48 kHz
        EXPECT_NEAR (measuredFrequency (loop.getReadPointer (0), 0, n, 48000.0), tone, bin);
        EXPECT_NEAR (measuredFrequency (loop.getReadPointer (1), 0, n, 48000.0), tone, bin);
    }
}

// Clicks over a quiet tone, the first on the loop's first sample: each click lands within 5 ms
// of ratio x its position (so the stretcher's delay is taken out), the stretched loop never
// falls silent for 5 ms (its end included), and a stereo pair keeps its relation: L = R stays
// equal, L = -R stays inverted.
TEST (TempoChange, stretchedClicksLandInPlaceWithoutGapsAndKeepTheStereoPair)
{
    constexpr double rate = 48000.0;
    constexpr int length = 96000, spacing = 9600, firstClick = 0;
    const int window = (int) (0.005 * rate);
    const int tolerance = window;

    for (const double ratio : { 1.2, 0.8, 2.0 })
        for (const float rightGain : { 1.0f, -1.0f })
        {
            SCOPED_TRACE (juce::String (ratio) + (rightGain > 0 ? " L = R" : " L = -R"));
            auto source = toneLoop (length, 330.0, rate, rightGain);
            source.applyGain (0.1f);
            for (int x = firstClick; x < length; x += spacing)
            {
                source.setSample (0, x, 1.0f);
                source.setSample (1, x, rightGain);
            }

            LoopBufferHistory history;
            history.setFormat (2, rate);
            history.replaceHistory (juce::AudioBuffer<float> (source), rate);
            ASSERT_TRUE (history.timeStretch (ratio));
            const auto loop = history.copyCurrentLayer();
            const int n = loop.getNumSamples();
            ASSERT_EQ (n, juce::roundToInt (length * ratio));
            const float* l = loop.getReadPointer (0);
            const float* r = loop.getReadPointer (1);

            for (int x = firstClick; x < length; x += spacing)
            {
                const int expected = (int) std::lround (x * ratio);
                int peak = expected;
                for (int j = expected - spacing / 3; j <= expected + spacing / 3; ++j)
                    if (std::abs (l[(j + n) % n]) > std::abs (l[(peak + n) % n]))
                        peak = j;
                EXPECT_LE (std::abs (peak - expected), tolerance) << "click at " << x;
            }

            // The tone's level over every 5 ms stretch of the loop, its last samples included.
            for (int start = 0; start + window <= n; start += window / 4)
            {
                double sum = 0.0;
                for (int j = start; j < start + window; ++j)
                    sum += (double) l[j] * l[j];
                ASSERT_GT (std::sqrt (sum / window), 0.01) << "gap at " << start << " of " << n;
            }
            // Likewise across the seam from the loop's end into its start.
            double seam = 0.0;
            for (int j = n - window / 2; j < n + window / 2; ++j)
                seam += (double) l[j % n] * l[j % n];
            EXPECT_GT (std::sqrt (seam / window), 0.01);

            float worst = 0.0f;
            for (int i = 0; i < n; ++i)
                worst = std::max (worst, std::abs (r[i] - rightGain * l[i]));
            EXPECT_LT (worst, 1e-4f);
        }
}

// At ratio 1 the stretcher's own delay is the only thing to see: compensated, the loop is the
// original sample for sample (within the vocoder's error).
TEST (TempoChange, theStretchedLoopStartsWhereTheOriginalStarts)
{
    LoopBufferHistory history;
    history.setFormat (2, 48000.0);
    auto source = toneLoop (48000, 250.0, 48000.0, -1.0f);
    history.replaceHistory (juce::AudioBuffer<float> (source), 48000.0);
    ASSERT_TRUE (history.timeStretch (1.0));
    const auto loop = history.copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), 48000);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            worst = std::max (worst, std::abs (loop.getSample (c, i) - source.getSample (c, i)));
    EXPECT_LT (worst, 0.02f);
}

// The transport is left alone: a playing looper plays on through the re-timing and a stopped one
// stays stopped, with neither a Stop nor a Play asked for.
TEST (TempoChange, aPlayingLooperPlaysOnThroughTheRetimingAndAStoppedOneStaysStopped)
{
    for (const bool playing : { true, false })
    {
        SCOPED_TRACE (playing ? "playing" : "stopped");
        RetimeRig rig;
        rig.setChoice (TempoChangeHandler::paramID, (int) TempoChangeType::STRETCH);
        if (playing)
            rig.playLoop (toneLoop (24000, 440.0, 48000.0));
        else
            rig.history().replaceHistory (toneLoop (24000, 440.0, 48000.0), 48000.0);
        rig.process();

        CapturingLogger log;
        rig.head.bpm = 100.0;
        ASSERT_TRUE (rig.processUntilRetiming());
        // Blocks go on while the job runs: the loop is handed over at one of them.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (rig.handler().isRetiming() && juce::Time::getMillisecondCounter() < deadline)
        {
            rig.process();
            rig.settle();
            EXPECT_EQ (rig.transport().getState(), playing ? TransportState::Playing : TransportState::Stopped);
        }
        ASSERT_FALSE (rig.handler().isRetiming());
        rig.process();
        rig.settle();

        const auto lines = log.lines();
        EXPECT_GE (lines.indexOf ("Time stretching buffer. Ratio: 1.2"), 0);
        EXPECT_LT (lines.indexOf ("ActionID Stop from source GUIAction requested..."), 0);
        EXPECT_LT (lines.indexOf ("ActionID Play from source GUIAction requested..."), 0);
        EXPECT_EQ (rig.transport().getState(), playing ? TransportState::Playing : TransportState::Stopped);
        EXPECT_FALSE (rig.looper.isSuspended());

        // One fresh history: the re-timed loop and its working copy, nothing to undo or redo.
        EXPECT_EQ (rig.history().getLayerLength(), 28800);
        EXPECT_EQ (rig.history().getNumLayers(), 2);
        EXPECT_EQ (rig.history().getCurrentIndex(), 0);
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 0);
        EXPECT_EQ (rig.history().undoRedo.getRedoCount(), 0);
        EXPECT_FALSE (rig.history().isEmpty());
    }
}

TEST (TempoChange, retimingActsOnTheLayerBeingHeardAfterAnUndo)
{
    RetimeRig rig;
    rig.history().replaceHistory (toneLoop (24000, 440.0, 48000.0), 48000.0);
    ASSERT_TRUE (rig.history().doubleOrHalve (false, true)); // a newer step of 12000 samples
    rig.drain();
    ASSERT_EQ (rig.history().getLayerLength(), 12000);
    ASSERT_TRUE (rig.history().undo());
    ASSERT_EQ (rig.history().getLayerLength(), 24000);

    rig.process(); // 120 BPM
    rig.changeTempo (60.0);
    EXPECT_EQ (rig.history().getLayerLength(), 48000);
    EXPECT_EQ (rig.history().undoRedo.getRedoCount(), 0);
}

TEST (TempoChange, aRetimingThatFailsKeepsTheLoopPlaying)
{
    RetimeRig rig;
    // Re-timed at ratio 200 this loop would exceed the longest loop a re-timing makes.
    const int length = rig.history().getMaxRetimedSamples() / 200 + 1000;
    rig.playLoop (juce::AudioBuffer<float> (2, length));
    rig.process(); // 120 BPM

    CapturingLogger log;
    rig.changeTempo (0.6);
    rig.process();
    rig.settle();
    EXPECT_FALSE (rig.looper.isSuspended());
    EXPECT_EQ (rig.history().getLayerLength(), length);
    EXPECT_GE (log.lines().indexOf ("Re-timing the loop failed; the loop is kept."), 0);
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
}

TEST (TempoChange, aConverterRatioOutOfRangeEndsWithoutOutput)
{
    std::vector<float> loop (4096, 0.25f), out (8192, 1.0f);
    for (const double ratio : { 300.0, 1.0 / 300.0, std::numeric_limits<double>::quiet_NaN() })
    {
        EXPECT_FALSE (LoopRetiming::resampleChannel (loop.data(), 4096, ratio, out.data(), 8192)) << ratio;
        EXPECT_EQ (out[0], 0.0f);
    }
    EXPECT_TRUE (LoopRetiming::resampleChannel (loop.data(), 4096, 2.0, out.data(), 8192));
    EXPECT_NEAR (out[4000], 0.25f, 1e-3f); // a constant loop stays constant, seams included
    EXPECT_NEAR (out[0], 0.25f, 1e-3f);
    EXPECT_NEAR (out[8191], 0.25f, 1e-3f);
}

TEST (TempoChange, theBlockThatStartsARetimingAllocatesNothing)
{
    RetimeRig rig;
    rig.history().replaceHistory (toneLoop (24000, 440.0, 48000.0), 48000.0);
    rig.onAudioThread = true;
    rig.process();
    rig.head.bpm = 90.0;
    ASSERT_TRUE (rig.processUntilRetiming());
    EXPECT_EQ (rig.audioThreadAllocations, 0u);
    ASSERT_TRUE (rig.waitForRetiming());
    EXPECT_EQ (rig.history().getLayerLength(), 32000);
}

// The job points into the processor: deleting the processor while it re-times must neither
// crash nor leak (run under the address sanitizer too), whether the job is still at work or the
// re-timed loop has just been handed over (the job then waits for the crossfade to end).
TEST (TempoChange, aProcessorDeletedDuringARetimingEndsTheJobFirst)
{
    for (const bool handedOver : { false, true })
        for (const auto type : { TempoChangeType::STRETCH, TempoChangeType::REPITCH })
        {
            SCOPED_TRACE (handedOver ? "handed over" : "at work");
            auto rig = std::make_unique<RetimeRig>();
            rig->setChoice (TempoChangeHandler::paramID, (int) type);
            const int length = handedOver ? 48000 * 2 : 48000 * 60;
            rig->playLoop (toneLoop (length, 440.0, 48000.0));
            rig->process();
            rig->head.bpm = 70.0;
            ASSERT_TRUE (rig->processUntilRetiming());
            if (handedOver)
            {
                // Blocks until the loop that plays is the re-timed one: the fade has begun.
                const auto deadline = juce::Time::getMillisecondCounter() + 60000;
                while (rig->history().getLayerLength() == length && juce::Time::getMillisecondCounter() < deadline)
                {
                    rig->process();
                    rig->drain();
                }
                ASSERT_NE (rig->history().getLayerLength(), length);
            }
            rig.reset();
        }
}

TEST (TempoChange, aRetimingThatMeetsANewDeviceRateKeepsTheNewRate)
{
    // A tempo job re-times the loop on a worker while the host prepares the processor at
    // another rate (which resamples the loop). Whatever their order, the loop must end up
    // tagged with the device's rate: a stale rate makes every later save and restore resample
    // it by the wrong factor.
    LoopBufferHistory history;
    history.setFormat (2, 22050.0);
    history.replaceHistory (toneLoop (2000, 440.0, 22050.0), 22050.0);

    const double rates[] { 96000.0, 22050.0 };
    for (int round = 0; round < 8; ++round)
    {
        std::atomic<bool> stop { false };
        std::thread job ([&] {
            while (! stop.load())
                history.repitch (1.0, nullptr);
        });
        const double target = rates[round % 2];
        for (int i = 0; i < 6; ++i)
            history.resample (history.getSampleRate(), i % 2 == 0 ? target : rates[(round + 1) % 2]);
        history.resample (history.getSampleRate(), target);
        stop = true;
        job.join();
        ASSERT_EQ (history.getSampleRate(), target) << "round " << round;
    }
}
