// The waveform view: its mono cache against a reference average, the grid, colours and
// playhead on a rendered image, hostile tempos, grid changes from other threads, and the
// loop dragged out as a WAV file.
#include <gtest/gtest.h>

#include "engine/LoopSavesFolder.h"
#include "support/CapturingLogger.h"
#include "support/AllocationCounter.h"
#include "support/ControllerRig.h"
#include "support/TestHelpers.h"
#include "support/TestSignals.h"
#include "ui/WaveformView.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace
{
using Layer = juce::AudioBuffer<float>;

Layer noiseLayer (int channels, int samples, unsigned seed)
{
    Layer layer (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto noise = whiteNoise ((size_t) samples, seed + (unsigned) c);
        layer.copyFrom (c, 0, noise.data(), samples);
    }
    return layer;
}

/** A stereo layer of silence (a new buffer's samples are undefined until cleared). */
Layer silentLayer (int samples)
{
    Layer layer (2, samples);
    layer.clear();
    return layer;
}

/** The channel average, in the order the view computes it: sum, then times 1 / channels. */
float monoAt (const Layer& layer, int i)
{
    float sum = 0.0f;
    for (int c = 0; c < layer.getNumChannels(); ++c)
        sum += layer.getSample (c, i);
    return sum * (1.0f / (float) layer.getNumChannels());
}

testing::AssertionResult cacheIsMonoOf (const WaveformCache& cache, const Layer& layer, int length)
{
    if (cache.size() != length)
        return testing::AssertionFailure() << "cache holds " << cache.size() << " samples, expected " << length;
    for (int i = 0; i < length; ++i)
    {
        const float expected = i < layer.getNumSamples() ? monoAt (layer, i) : 0.0f;
        if (cache.sample (i) != expected)
            return testing::AssertionFailure() << "cache sample " << i << " is " << cache.sample (i) << ", expected " << expected;
    }
    return testing::AssertionSuccess();
}

//==============================================================================
struct CacheCase
{
    const char* name;
    int channels, loopLength, layerLength, dirtyStart, dirtyCount;
};

TEST (WaveformCache, DirtyRangesMatchAReferenceMonoAverageAndStayInsideTheLayer)
{
    const CacheCase cases[] = {
        { "whole stereo loop", 2, 5000, 5000, 0, 5000 },
        { "inside the loop", 2, 5000, 5000, 1200, 700 },
        { "across a chunk boundary", 2, 200000, 200000, 65000, 2000 },
        { "past the layer's end", 2, 5000, 5000, 4500, 4000 },
        { "starting past the layer's end", 2, 5000, 5000, 6000, 100 },
        { "negative start", 2, 5000, 5000, -300, 600 },
        { "layer shorter than the loop", 2, 5000, 3000, 2000, 3000 },
        { "mono layer", 1, 4000, 4000, 100, 3000 },
        { "three channels", 3, 4000, 4000, 0, 4000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = noiseLayer (c.channels, c.layerLength, 1);
        const auto after = noiseLayer (c.channels, c.layerLength, 7);

        WaveformCache cache;
        cache.rebuild (before, c.loopLength);
        EXPECT_TRUE (cacheIsMonoOf (cache, before, c.loopLength));

        cache.update (after, c.dirtyStart, c.dirtyCount);
        const long long end = std::min<long long> ({ (long long) c.dirtyStart + c.dirtyCount, c.loopLength, c.layerLength });
        for (int i = 0; i < c.loopLength; ++i)
        {
            const bool dirty = i >= c.dirtyStart && i < end;
            const float expected = i >= c.layerLength ? 0.0f : monoAt (dirty ? after : before, i);
            ASSERT_EQ (cache.sample (i), expected) << "sample " << i;
        }
    }
}

TEST (WaveformCache, ShrinkingThenGrowingLeavesSilenceNotOldSamples)
{
    const auto loud = noiseLayer (2, 100000, 3);
    WaveformCache cache;
    cache.rebuild (loud, 100000);
    cache.resize (70000);
    cache.resize (100000);
    for (int i = 70000; i < 100000; ++i)
        ASSERT_EQ (cache.sample (i), 0.0f) << i;
    for (int i = 0; i < 70000; i += 997)
        ASSERT_EQ (cache.sample (i), monoAt (loud, i));
}

//==============================================================================
// A view on a looper driven by the controller rig.

struct ViewRig : ControllerRig
{
    ViewRig()
    {
        rateAndTempo[0] = rate;
        rateAndTempo[1] = 120.0;
        view = std::make_unique<WaveformView> (&controller(), &engine(), looper.soloMute.get(), rateAndTempo.data(), looper.parameters);
        view->setBounds (0, 0, width, height);
    }

    ~ViewRig() { view.reset(); }

    /** A stopped loop of the given layer, as a loaded loop file would leave it. */
    void loadLoop (Layer loop)
    {
        history().replaceHistory (std::move (loop), rate);
        settle();
        waitForTheLoadsCopy();
    }

    /** A load's working copy is made by the history's worker under the history's lock; a tick
        that meets it leaves the view to the next tick. Tests that check one tick wait for it,
        without running the message loop: what the controller reports stays as it was. */
    void waitForTheLoadsCopy()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 15000;
        while (! history().isWorkerIdle() && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (history().isWorkerIdle());
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        view->paint (g);
        return image;
    }

    /** Centres of the runs of visible pixels along row y. */
    static std::vector<float> runCentres (const juce::Image& image, int y)
    {
        std::vector<float> centres;
        int runStart = -1;
        for (int x = 0; x <= image.getWidth(); ++x)
        {
            const bool lit = x < image.getWidth() && image.getPixelAt (x, y).getAlpha() > 0;
            if (lit && runStart < 0)
                runStart = x;
            if (! lit && runStart >= 0)
            {
                centres.push_back ((float) (runStart + x) * 0.5f);
                runStart = -1;
            }
        }
        return centres;
    }

    static constexpr int width = 400, height = 100;
    std::array<std::atomic<double>, 2> rateAndTempo;
    std::unique_ptr<WaveformView> view;
};

constexpr int div4 = 1, whole4 = 5;

struct GridCase
{
    const char* name;
    double loopSeconds;
    int subdivision;
    std::vector<float> lineXs;
};

TEST (WaveformView, GridLinesSitAtTheBeatsOfTheSubdivision)
{
    const GridCase cases[] = {
        { "120 BPM, 1/4, 2 s", 2.0, div4, { 0.0f, 100.0f, 200.0f, 300.0f } },
        { "120 BPM, 4 bars, 20 s", 20.0, whole4, { 0.0f, 160.0f, 320.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewRig rig;
        rig.setChoice ("loop_subdiv", c.subdivision);
        rig.loadLoop (silentLayer ((int) (c.loopSeconds * rig.rate))); // the envelope lies on the bottom edge
        rig.engine().playhead = 0;                                   // no playhead line
        rig.view->timerCallback();

        const auto centres = ViewRig::runCentres (rig.render(), 10);
        ASSERT_EQ (centres.size(), c.lineXs.size());
        for (size_t i = 0; i < centres.size(); ++i)
            EXPECT_NEAR (centres[i], std::max (c.lineXs[i], 0.5f), 1.0f) << "line " << i; // the first is half clipped
    }
}

TEST (WaveformView, AnEmptyStoppedLoopShowsNoGridNoPlayheadAndNoEnvelope)
{
    ViewRig rig;
    rig.engine().playhead = 1000;
    rig.view->timerCallback();
    EXPECT_EQ (rig.view->getCache().size(), 0);

    const auto image = rig.render();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST (WaveformView, PlayheadIsDrawnInTheOutlineColourAtItsShareOfTheLoop)
{
    ViewRig rig;
    rig.setChoice ("loop_subdiv", div4);
    rig.loadLoop (silentLayer (96000));
    rig.engine().playhead = 12000; // an eighth of the loop: x = 50, between grid lines
    rig.view->timerCallback();
    const auto image = rig.render();
    EXPECT_EQ (image.getPixelAt (50, 10), juce::Colour (WaveformCache::outlineColour));
    EXPECT_EQ (image.getPixelAt (60, 10).getAlpha(), 0);
}

struct ColourCase
{
    LooperState state;
    juce::uint32 top, bottom;
};

/** The fill at (x, y), away from the playhead and the envelope's outline. */
juce::Colour fillAt (ViewRig& rig, int y)
{
    const auto image = rig.render();
    const int playheadX = (int) ((float) rig.engine().playhead.load() / (float) rig.history().getLayerLength() * (float) ViewRig::width);
    const int x = std::abs (playheadX - 300) > 20 ? 300 : 200;
    return image.getPixelAt (x, y);
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= 3 && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= 3
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= 3 && a.getAlpha() == 255;
}

TEST (WaveformView, EnvelopeIsFilledWithTheStateGradientOrGreyWhenSilenced)
{
    const ColourCase cases[] = {
        { LooperState::Stopped, 0xff6ae3fd, 0xff9d9bff },
        { LooperState::Playing, 0xffd3ff9b, 0xff009329 },
        { LooperState::Recording, 0xffe06565, 0xffb72525 },
        { LooperState::Overdubbing, 0xffffffff, 0xffe5cf00 },
    };
    // (mute, own solo, another looper of the process soloed) -> state colours?
    struct Silencing { float mute, solo, otherSolo; bool stateColours; };
    const Silencing silencings[] = {
        { 0, 0, 0, true }, { 1, 0, 0, false }, { 1, 1, 0, true }, { 0, 0, 1, false }, { 0, 1, 1, true }, { 1, 1, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.state);
        ViewRig rig;
        LooperRig other; // another instance in the process: its solo silences this looper
        auto& registry = rig.looper.soloMute->getSoloController();
        rig.input = [] (Layer& b, long long) { b.clear(); for (int ch = 0; ch < b.getNumChannels(); ++ch) juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.9f, b.getNumSamples()); };
        rig.driveTo (c.state, 8);
        ASSERT_EQ (rig.controller().getLooperState(), c.state);
        rig.view->timerCallback();

        const auto expected = juce::Colour (c.top).interpolatedWith (juce::Colour (c.bottom), 50.5f / (float) ViewRig::height);
        for (const auto& s : silencings)
        {
            SCOPED_TRACE (testing::Message() << "mute " << s.mute << " solo " << s.solo << " other solo " << s.otherSolo);
            rig.set ("solomute_mute", s.mute);
            // Both solos may hold at once: set without un-soloing the other looper.
            for (auto [looper, value] : { std::pair<LooperRig*, float> { &rig, s.solo }, { &other, s.otherSolo } })
            {
                registry.setNonExclusive();
                looper->set ("solomute_solo", value);
                registry.clearNonExclusive();
            }
            registry.updateAnySolo();
            ASSERT_EQ (registry.isAnySolo(), s.solo + s.otherSolo > 0);
            const auto fill = fillAt (rig, 50);
            EXPECT_TRUE (near (fill, s.stateColours ? expected : juce::Colour (WaveformView::mutedColour))) << fill.toString();
        }
    }
}

TEST (WaveformView, ClearingKeepsTheLastColours)
{
    ViewRig rig;
    rig.driveTo (LooperState::Playing);
    rig.view->timerCallback();
    rig.request (ActionID::Clear);
    rig.settle();
    rig.view->timerCallback();
    ASSERT_EQ (rig.controller().getLooperState(), LooperState::Cleared);
    EXPECT_EQ (rig.view->getStateGradient().getColourAtPosition (0.0), juce::Colour (0xffd3ff9b));
}


TEST (WaveformView, AWaveformDrawnBeforeItsLooperReportsAStateIsFilledWithTheRecordingsColours)
{
    // A loop reaches the history (a recording on the audio thread, a restored state) while the
    // controller still reports a cleared looper: the tick that brings it into the cache paints
    // it before any state colours were chosen. With none the fill's gradient was empty, and the
    // renderer read past it.
    ViewRig rig;
    rig.view->setBounds (0, 0, ViewRig::width, ViewRig::height - 1); // a resize while cleared
    rig.history().replaceHistory (noiseLayer (2, 96000, 7), rig.rate);
    rig.waitForTheLoadsCopy();
    ASSERT_EQ (rig.controller().getLooperState(), LooperState::Cleared);
    rig.view->timerCallback();
    const auto image = rig.render();
    EXPECT_EQ (rig.view->getStateGradient().getNumColours(), 2);
    EXPECT_EQ (rig.view->getStateGradient().getColourAtPosition (0.0), juce::Colour (0xffe06565));
}

//==============================================================================
// Mends

/** Paints on a helper thread; a paint that does not return in time ends the test process. */
juce::Image renderBounded (ViewRig& rig)
{
    auto promise = std::make_shared<std::promise<juce::Image>>();
    auto result = promise->get_future();
    std::thread ([promise, &rig] { promise->set_value (rig.render()); }).detach();
    if (result.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        ADD_FAILURE() << "paint did not return";
        std::_Exit (1);
    }
    return result.get();
}

TEST (WaveformView, HostileTempoOrRateDrawsNoGridAndNeverHangsPaint)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = { // (rate, tempo)
        { 48000.0, 0.0 }, { 48000.0, -120.0 }, { 48000.0, std::nan ("") }, { 48000.0, inf }, { 48000.0, -inf },
        { 48000.0, 1.0e12 }, { 0.0, 120.0 }, { 1.0e-9, 120.0 }, { -48000.0, 120.0 }, { std::nan (""), 120.0 },
    };
    ViewRig rig;
    rig.loadLoop (silentLayer (96000));
    rig.engine().playhead = 0;
    rig.view->timerCallback();
    for (const auto& [rate, tempo] : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate << " tempo " << tempo);
        rig.rateAndTempo[0] = rate;
        rig.rateAndTempo[1] = tempo;
        EXPECT_TRUE (ViewRig::runCentres (renderBounded (rig), 10).empty());
    }
}

/** Records which threads asked the view to repaint. */
struct RepaintRecorder : juce::CachedComponentImage
{
    std::atomic<int> fromMessageThread { 0 }, fromOtherThreads { 0 };
    std::atomic<int> widest { 0 }; // the widest area asked for (the whole view counts as its width)
    int viewWidth = 0;
    void note (int width)
    {
        (juce::MessageManager::getInstance()->isThisTheMessageThread() ? fromMessageThread : fromOtherThreads)++;
        widest = std::max (widest.load(), width);
    }
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { note (viewWidth); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { note (area.getWidth()); return false; }
    void releaseResources() override {}
};

TEST (WaveformView, GridChangedFromAnotherThreadRepaintsOnTheMessageThreadOnly)
{
    ViewRig rig;
    rig.view->setVisible (true);
    auto* recorder = new RepaintRecorder();
    rig.view->setCachedComponentImage (recorder);

    std::thread host ([&rig] { rig.setChoice ("loop_subdiv", whole4); });
    host.join();
    EXPECT_EQ (rig.view->getGridFactor(), 16.0);
    EXPECT_EQ (recorder->fromOtherThreads.load(), 0);

    rig.view->timerCallback();
    EXPECT_GT (recorder->fromMessageThread.load(), 0);

    rig.setChoice ("loop_subdiv", 0);
    EXPECT_EQ (rig.view->getGridFactor(), 0.5);
    rig.view->setCachedComponentImage (nullptr);
}

TEST (WaveformView, TicksRepaintOnlyWhenTheFrameChanges)
{
    ViewRig rig;
    rig.view->setVisible (true);
    auto* recorder = new RepaintRecorder();
    rig.view->setCachedComponentImage (recorder);
    const auto repaintsOver = [&] (int ticks, const std::function<void()>& between) {
        const int before = recorder->fromMessageThread.load();
        for (int i = 0; i < ticks; ++i)
        {
            between();
            rig.view->timerCallback();
        }
        return recorder->fromMessageThread.load() - before;
    };

    rig.view->timerCallback();
    EXPECT_EQ (repaintsOver (10, [] {}), 0) << "an empty, stopped looper";

    rig.recordLoop();
    for (int i = 0; i < 3; ++i) // the loop's closing edits settle
    {
        rig.blocks (4);
        rig.view->timerCallback();
    }
    recorder->viewWidth = rig.view->getWidth();
    recorder->widest = 0;
    // Each tick asks for the playhead's old strip and its new one, and for nothing wider.
    EXPECT_EQ (repaintsOver (10, [&] { rig.blocks (4); }), 20) << "a playing loop: the playhead moves every tick";
    EXPECT_GT (recorder->widest.load(), 0);
    EXPECT_LE (recorder->widest.load(), 5) << "a playing loop repaints more than its playhead";

    rig.request (ActionID::Stop);
    rig.settle();
    rig.view->timerCallback();
    EXPECT_EQ (repaintsOver (10, [] {}), 0) << "a stopped loop";

    rig.set ("solomute_mute", 1.0f);
    EXPECT_EQ (repaintsOver (3, [] {}), 1) << "muting turns it grey once";
    rig.view->setCachedComponentImage (nullptr);
}

//==============================================================================
// The cache follows the engine

TEST (WaveformView, CacheFollowsAGrowingFirstLoopItsCommitOverdubsAndANewRecordingAfterAClear)
{
    ViewRig rig;
    long long offset = 0;
    rig.input = [&offset] (Layer& b, long long first) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, std::sin (0.001f * (float) (first + offset + i) * (float) (c + 1)) * 0.5f);
    };

    const auto check = [&rig] (const char* when) {
        SCOPED_TRACE (when);
        // A tick that meets the growth worker holding the history's lock leaves the cache to the
        // next tick, as it should: tick until the worker is done, as the editor's timer would.
        const auto layer = rig.history().copyCurrentLayer();
        const int length = rig.engine().getLoopLengthSamples();
        waitUntil ([&] {
            rig.view->refreshCache();
            return (bool) cacheIsMonoOf (rig.view->getCache(), layer, length);
        }, 5000);
        EXPECT_TRUE (cacheIsMonoOf (rig.view->getCache(), layer, length));
    };

    rig.request (ActionID::Record);
    for (int i = 0; i < 6; ++i)
    {
        rig.blocks (5);
        check ("while the first loop grows");
    }
    rig.request (ActionID::Play);
    rig.settle();
    rig.blocks (1);
    check ("after the commit");
    rig.overdub (3);
    check ("while overdubbing");

    // A recording, then a clear and a longer new recording between two ticks: nothing of the
    // first recording may stay.
    rig.request (ActionID::Clear);
    rig.settle();
    rig.request (ActionID::Record);
    rig.blocks (10);
    check ("a recording that will be cleared");
    rig.request (ActionID::Clear);
    rig.settle();
    offset = 12345;
    rig.request (ActionID::Record);
    rig.blocks (40);
    check ("a new recording after a clear");
}

TEST (WaveformView, RefreshesAndPaintsWhileTheAudioThreadRecordsAGrowingFirstLoop)
{
    // The editor's view ticks and paints on the message thread while the audio thread records a
    // first loop long enough for the worker pool to grow its buffer, the loop is closed and
    // played, cleared, and recorded again. Nothing may crash, the audio thread allocates
    // nothing, and whenever the audio thread rests the cache equals the loop's mono mix.
    constexpr double rate = 8000.0;
    constexpr int blockSize = 128;
    LooperRig rig (rate, blockSize);
    rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    auto& looper = rig.looper;

    auto& engine = looper.looperProc;
    auto& transport = engine.transportManager;
    auto& history = engine.loopBufferHistory;
    auto& queue = *looper.mainThreadAction;

    WaveformView view (looper.controller.get(), &engine, looper.soloMute.get(), looper.sampleRateAndTempo.data(), looper.parameters);
    view.setBounds (0, 0, 400, 100);

    std::atomic<bool> running { true }, pause { false }, resting { false };
    std::atomic<size_t> allocations { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // A host's audio thread registers with the main-thread queue once, before its blocks.
        queue.call ([] {});
        long long index = 0;
        while (running.load())
        {
            if (pause.load())
            {
                resting = true;
                std::this_thread::sleep_for (std::chrono::microseconds (100));
                continue;
            }
            resting = false;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, std::sin (0.01f * (float) (index + i) * (float) (c + 1)) * 0.5f);
            index += blockSize;
            {
                AllocationCounter counter;
                looper.processBlock (buffer, midi);
                allocations += counter.count();
            }
            // Paced, still many times faster than real time, so that the buffer's growth lands
            // before a first recording fills it. A busy machine may still not give the worker
            // that time: within a second of the buffer's end the blocks wait (bounded) for the
            // growth, as a real-time audio thread would have seconds to spare.
            std::this_thread::sleep_for (std::chrono::microseconds (150));
            if (history.isEmpty() && transport.getState() == TransportState::Recording)
            {
                const int size = history.getLayerLength();
                const auto deadline = juce::Time::getMillisecondCounter() + 10000;
                while (size - engine.playhead.load() < (int) rate && ! history.finishing.load()
                       && history.getLayerLength() == size && juce::Time::getMillisecondCounter() < deadline)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }
    });

    juce::Image image (juce::Image::ARGB, 400, 100, true);
    const auto tick = [&] {
        queue.drain();
        view.timerCallback();
        juce::Graphics g (image);
        view.paint (g);
    };
    const auto tickUntil = [&] (const char* what, const std::function<bool()>& done) {
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! done())
        {
            ASSERT_LT (juce::Time::getMillisecondCounter(), deadline) << "waited for " << what;
            tick();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    };
    const auto cacheMatchesWhileResting = [&] (const char* when) {
        SCOPED_TRACE (when);
        pause = true;
        tickUntil ("the audio thread to rest", [&] { return resting.load(); });
        // A tick that finds the history's lock held by the buffer's growth tries again later.
        tickUntil ("the view to catch up", [&] { return view.getCache().size() == engine.getLoopLengthSamples(); });
        tick();
        EXPECT_TRUE (cacheIsMonoOf (view.getCache(), history.copyCurrentLayer(), engine.getLoopLengthSamples()));
        pause = false;
        // Until the audio thread has seen the resume, its "resting" is stale: the next pause
        // must not take it as an answer while a block may already be running.
        tickUntil ("the audio thread to resume", [&] { return ! resting.load(); });
    };

    transport.armRecording (false);
    tickUntil ("a second of recording", [&] { return engine.getLoopLengthSamples() > (int) rate; });
    cacheMatchesWhileResting ("while the first loop grows");
    tickUntil ("the recording buffer to grow", [&] { return engine.getLoopLengthSamples() > 22 * (int) rate; });
    EXPECT_GT (history.getLayerLength(), 20 * (int) rate);
    cacheMatchesWhileResting ("after the buffer grew");

    transport.stopRecording (false, false);
    tickUntil ("the loop to be committed", [&] { return ! history.isEmpty(); });
    for (int i = 0; i < 20; ++i)
        tick();
    cacheMatchesWhileResting ("while the loop plays");

    engine.clear();
    transport.armRecording (false);
    tickUntil ("a new recording", [&] { return engine.getLoopLengthSamples() > 3 * (int) rate; });
    cacheMatchesWhileResting ("a new recording after a clear");

    running = false;
    audio.join();
    queue.drain();
    EXPECT_EQ (allocations.load(), 0u) << "the audio thread allocated";
}

//==============================================================================
// Dragging the loop out

struct DragRig : ViewRig
{
    DragRig()
    {
        input = [] (Layer& b, long long first) {
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                const auto noise = whiteNoise ((size_t) b.getNumSamples(), (unsigned) (first * 2 + c));
                b.copyFrom (c, 0, noise.data(), b.getNumSamples());
            }
        };
        view->startExternalDrag = [this] (const juce::StringArray& files, std::function<void()> done) {
            dragged.addArray (files);
            completion = std::move (done);
            return true;
        };
    }

    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 view.get(), view.get(), juce::Time::getCurrentTime(), downAt, juce::Time::getCurrentTime(), 1, at != downAt);
    }

    /** Press at (100, 50), move by each of the steps in turn, release. */
    void press (std::initializer_list<float> moves)
    {
        const juce::Point<float> down (100.0f, 50.0f);
        view->mouseDown (event (down, down));
        for (auto dx : moves)
            view->mouseDrag (event (down.translated (dx, 0.0f), down));
        view->mouseUp (event (down, down));
    }

    static int savedFiles() { return LoopSavesFolder::getFolder().findChildFiles (juce::File::findFiles, false).size(); }

    juce::StringArray dragged;
    std::function<void()> completion;
};

TEST (WaveformView, DraggingOutWritesAFloatWavOfTheLoopAtItsRateAndLogsTheDrop)
{
    DragRig rig;
    rig.driveTo (LooperState::Playing);
    CapturingLogger log;

    rig.press ({ 2.0f, 6.0f, 20.0f });
    ASSERT_EQ (rig.dragged.size(), 1) << "one drag per press";
    const juce::File file (rig.dragged[0]);
    EXPECT_EQ (file.getParentDirectory(), LoopSavesFolder::getFolder());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->sampleRate, rig.rate);
    const auto loop = rig.history().copyCurrentLayer();
    ASSERT_EQ (reader->lengthInSamples, loop.getNumSamples());
    ASSERT_EQ ((int) reader->numChannels, loop.getNumChannels());
    Layer read ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&read, 0, read.getNumSamples(), 0, true, true);
    for (int c = 0; c < loop.getNumChannels(); ++c)
        for (int i = 0; i < loop.getNumSamples(); ++i)
            ASSERT_EQ (read.getSample (c, i), loop.getSample (c, i)) << c << ", " << i;

    EXPECT_EQ (log.countOf ("Dropped loop file: " + file.getFullPathName()), 0) << "logged before the drop ended";
    ASSERT_TRUE (rig.completion);
    rig.completion();
    EXPECT_EQ (log.countOf ("Dropped loop file: " + file.getFullPathName()), 1);
}

TEST (WaveformView, ABareClickOrAPressWhileRecordingWritesNothing)
{
    const LooperState states[] = { LooperState::Playing, LooperState::Stopped, LooperState::Recording, LooperState::Overdubbing, LooperState::Cleared };
    for (auto state : states)
    {
        SCOPED_TRACE ((int) state);
        DragRig rig;
        rig.driveTo (state, 8);
        const int before = DragRig::savedFiles();

        rig.press ({});
        rig.press ({ 1.0f, 3.0f });
        EXPECT_EQ (DragRig::savedFiles(), before) << "a click or a small jiggle";
        EXPECT_TRUE (rig.dragged.isEmpty());

        rig.press ({ 10.0f });
        const bool mayDrag = state == LooperState::Playing || state == LooperState::Stopped;
        EXPECT_EQ (rig.dragged.size(), mayDrag ? 1 : 0);
    }
}
} // namespace
