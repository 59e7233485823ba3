// A tempo step while a loop plays, driven block by block as a host drives it (the tempo through
// the fake play head): the audio thread never stops for the re-timing, the old loop plays on
// until the re-timed one is ready, and the re-timed loop takes over at the matching position in
// time without a click. Whatever the musician does while the job runs leaves a sound state.
#include "engine/TempoChangeHandler.h"
#include "support/RetimingRig.h"

#include <cmath>
#include <thread>
#include <vector>

namespace
{
using common::pi;
using common::rate;

juce::AudioBuffer<float> toneLoop (int length, double frequency, float amplitude)
{
    juce::AudioBuffer<float> loop (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto x = (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate));
        loop.setSample (0, i, x);
        loop.setSample (1, i, x);
    }
    return loop;
}

struct PlayingRig : RetimingRig
{
    PlayingRig (TempoChangeType type, juce::AudioBuffer<float> loop)
    {
        set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        setChoice (TempoChangeHandler::paramID, (int) type);
        history().replaceHistory (std::move (loop), rate);
        settle();
        transport().togglePlay (false);
        process();
        settle();
    }
};
} // namespace

// The input is a constant (every block's mean is the dry input), the loop a tone: every block of
// the run, the job's included, holds both, and sample to sample the output never moves by more
// than the tone's own steepest slope allows for a fade between two phases of it. Run on an audio
// thread, whose allocations are counted.
TEST (RetimeWhilePlaying, theInputAndTheOldLoopPlayOnAndTheNewLoopTakesOverWithoutAStep)
{
    constexpr float amplitude = 0.5f, dry = 0.25f;
    constexpr double tone = 441.0;
    constexpr int length = 10 * 48000;
    for (const auto type : { TempoChangeType::REPITCH, TempoChangeType::STRETCH })
    {
        SCOPED_TRACE (tempoChangeName (type));
        PlayingRig rig (type, toneLoop (length, tone, amplitude));
        rig.input = [] (juce::AudioBuffer<float>& b, long long) {
            for (int c = 0; c < b.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (b.getWritePointer (c), dry, b.getNumSamples());
        };
        rig.onAudioThread = true;

        // A fade between two phases of the tone moves no faster than the tone plus the fade's
        // own slope over twice its amplitude; a jump into the new loop moves by up to 2 x amplitude.
        const double slope = amplitude * 2.0 * pi * tone / rate;
        const double fadeSlope = 2.0 * amplitude * pi / (2.0 * TempoChangeHandler::fadeSeconds * rate);
        const float allowed = (float) (1.1 * (slope + fadeSlope));

        rig.block();
        float previous = rig.output.getSample (0, rig.blockSize - 1);
        float worstStep = 0.0f;
        int blocksWithoutDry = 0, blocksWithoutLoop = 0, blocksDuringJob = 0;
        auto check = [&] (const juce::AudioBuffer<float>& out) {
            const float* y = out.getReadPointer (0);
            double sum = 0.0;
            float loop = 0.0f;
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                sum += y[i];
                loop = std::max (loop, std::abs (y[i] - dry));
                worstStep = std::max (worstStep, std::abs (y[i] - previous));
                previous = y[i];
            }
            const double mean = sum / out.getNumSamples();
            blocksWithoutDry += std::abs (mean - dry) < 0.1 ? 0 : 1;
            blocksWithoutLoop += loop > 0.5f * amplitude ? 0 : 1;
        };

        rig.head.bpm = 100.0;
        const int before = rig.handler().getRetimingsStarted();
        bool started = false;
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        while ((! started || rig.handler().isRetiming()) && juce::Time::getMillisecondCounter() < deadline)
        {
            rig.block();
            check (rig.output);
            started = started || rig.handler().getRetimingsStarted() != before;
            blocksDuringJob += started ? 1 : 0;
        }
        ASSERT_FALSE (rig.handler().isRetiming());
        for (int b = 0; b < 20; ++b)
        {
            rig.block();
            check (rig.output);
        }

        EXPECT_GT (blocksDuringJob, 1);
        EXPECT_EQ (blocksWithoutDry, 0);
        EXPECT_EQ (blocksWithoutLoop, 0);
        EXPECT_LE (worstStep, allowed);
        EXPECT_EQ (rig.history().getLayerLength(), juce::roundToInt (length * 1.2));
        EXPECT_EQ (rig.audioThreadAllocations, 0u);
    }
}

// Clicks on the beats of a four-beat loop: after the hand-over every click comes where the
// beat it belongs to falls in the re-timed loop, counted from the position the old loop had
// reached (old position x new length / old length), not from the old position itself.
TEST (RetimeWhilePlaying, theRetimedLoopTakesOverAtTheMatchingPositionInTime)
{
    constexpr int beat = 24000, length = 4 * beat;
    for (const auto type : { TempoChangeType::REPITCH, TempoChangeType::STRETCH })
    {
        SCOPED_TRACE (tempoChangeName (type));
        auto loop = toneLoop (length, 330.0, 0.02f);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                loop.setSample (c, k * beat + 1000, 1.0f);
        PlayingRig rig (type, std::move (loop));
        rig.input = LooperRig::silence;

        // The step a little into the loop, so that the hand-over comes well inside it.
        while (rig.engine().playhead.load() < 20000)
            rig.block();
        rig.head.bpm = 100.0;

        std::vector<float> out;
        long long takeoverAt = -1;
        int playheadBefore = -1;
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const int before = rig.engine().playhead.load();
            const long long first = (long long) out.size();
            rig.block();
            for (int i = 0; i < rig.blockSize; ++i)
                out.push_back (rig.output.getSample (0, i));
            if (takeoverAt < 0 && rig.history().getLayerLength() != length)
            {
                takeoverAt = first;
                playheadBefore = before;
            }
            if (takeoverAt >= 0 && (long long) out.size() > takeoverAt + 2 * length)
                break;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        ASSERT_GE (takeoverAt, 0) << "never taken over";
        const int newLength = rig.history().getLayerLength();
        ASSERT_EQ (newLength, juce::roundToInt (length * 1.2));

        const long long from = std::llround ((double) playheadBefore * newLength / length);
        const int tolerance = type == TempoChangeType::REPITCH ? 3 : 240;
        const auto fadeSamples = std::lround (TempoChangeHandler::fadeSeconds * 48000.0);
        for (int k = 0; k < 4; ++k)
        {
            const long long click = std::llround ((double) (k * beat + 1000) * newLength / length);
            long long expected = takeoverAt + ((click - from) % newLength + newLength) % newLength;
            // A click inside the cross-fade is heard partly from each loop, at the times each
            // places it: the one checked is its next, in the re-timed loop alone.
            if (expected - takeoverAt < fadeSamples + tolerance)
                expected += newLength;
            long long peak = expected - tolerance;
            for (long long i = expected - tolerance; i <= expected + tolerance; ++i)
                if (std::abs (out[(size_t) i]) > std::abs (out[(size_t) peak]))
                    peak = i;
            EXPECT_GT (std::abs (out[(size_t) peak]), 0.5f) << "beat " << k << " missing near " << expected;
            EXPECT_LE (std::abs (peak - expected), tolerance) << "beat " << k;
        }
    }
}

// While the job re-times the loop the musician clears it, stops it, changes the tempo again,
// overdubs, or the host prepares the processor anew. The job ends, and the loop is what the
// musician asked for: gone, stopped and re-timed, re-timed to the tempo that holds last, re-timed
// with the overdub in it, re-timed at the device's rate.
TEST (RetimeWhilePlaying, whatTheMusicianDoesDuringTheJobLeavesASoundState)
{
    enum class Event { clear, stop, newTempo, overdub, prepare };
    struct Case
    {
        const char* what;
        Event event;
    };
    const std::vector<Case> cases { { "a clear", Event::clear },
                                    { "a stop", Event::stop },
                                    { "a second tempo step", Event::newTempo },
                                    { "an overdub", Event::overdub },
                                    { "prepareToPlay", Event::prepare } };
    constexpr int length = 20 * 48000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlayingRig rig (TempoChangeType::STRETCH, toneLoop (length, 441.0, 0.3f));
        rig.input = LooperRig::silence;
        rig.head.bpm = 100.0;
        ASSERT_TRUE (rig.blocksUntilRetiming());
        rig.block();
        rig.block();
        ASSERT_TRUE (rig.handler().isRetiming()) << "the job ended before the event";

        int overdubFrom = -1;
        switch (c.event)
        {
            case Event::clear: rig.looper.controller->performAction (ActionID::Clear, ActionSource::GUIAction); break;
            case Event::stop: rig.transport().togglePlay (false); break;
            case Event::newTempo: rig.head.bpm = 80.0; break;
            case Event::prepare: rig.looper.prepareToPlay (rate, rig.blockSize); break;
            case Event::overdub:
            {
                rig.input = [] (juce::AudioBuffer<float>& b, long long first) { RampSignal::fill (b, first); };
                rig.transport().armRecording (false);
                rig.block();
                ASSERT_EQ (rig.transport().getState(), TransportState::Recording);
                overdubFrom = rig.engine().playhead.load();
                for (int b = 0; b < (int) (2.0 * rate / rig.blockSize); ++b)
                    rig.block();
                rig.transport().togglePlay (true); // ends the overdub here; the loop plays on
                rig.input = LooperRig::silence;
                break;
            }
        }

        // Blocks go on until every re-timing has ended and a new tempo has had time to settle.
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        int quietBlocks = 0;
        while (quietBlocks < (int) (1.0 * rate / rig.blockSize) && juce::Time::getMillisecondCounter() < deadline)
        {
            rig.block();
            quietBlocks = rig.handler().isRetiming() ? 0 : quietBlocks + 1;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        ASSERT_FALSE (rig.handler().isRetiming());
        EXPECT_FALSE (rig.looper.isSuspended());
        rig.settle();

        const int stretched = juce::roundToInt (length * 1.2);
        switch (c.event)
        {
            case Event::clear:
                EXPECT_TRUE (rig.history().isEmpty());
                EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
                break;
            case Event::stop:
                EXPECT_EQ (rig.history().getLayerLength(), stretched);
                EXPECT_EQ (rig.transport().getState(), TransportState::Stopped);
                break;
            case Event::newTempo:
                EXPECT_EQ (rig.history().getLayerLength(), juce::roundToInt (stretched * 1.25));
                EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
                break;
            case Event::prepare:
                EXPECT_EQ (rig.history().getLayerLength(), stretched);
                EXPECT_EQ (rig.history().getSampleRate(), rate);
                EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
                break;
            case Event::overdub:
            {
                ASSERT_EQ (rig.history().getLayerLength(), stretched);
                EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
                // The overdubbed stretch of the loop is louder than the tone alone elsewhere.
                const auto loop = rig.history().copyCurrentLayer();
                auto rms = [&] (long long from, int count) {
                    double sum = 0.0;
                    for (int i = 0; i < count; ++i)
                    {
                        const float x = loop.getSample (0, (int) ((from + i) % stretched));
                        sum += (double) x * x;
                    }
                    return std::sqrt (sum / count);
                };
                const long long overdubbed = std::llround (overdubFrom * 1.2 + 0.2 * rate);
                const double inOverdub = rms (overdubbed, (int) (1.5 * rate));
                const double elsewhere = rms (overdubbed + (long long) (5.0 * rate), (int) (1.5 * rate));
                EXPECT_GT (inOverdub, 1.2 * elsewhere);
                EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 0);
                break;
            }
        }
    }
}
