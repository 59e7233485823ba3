// A saved state and the tempo of its loop. The host saves whenever it likes, a tempo change and
// the re-timing it starts included, and reopens the project at whatever tempo it has then: the
// loop that comes back must fit that tempo, and a project reopened at the tempo it was saved at
// must come back sample for sample, re-timing nothing.
#include <gtest/gtest.h>

#include "engine/LoopSavesFolder.h"
#include "engine/TempoChangeHandler.h"
#include "kit/WorkerPool.h"
#include "support/LoopComparison.h"
#include "processor/Looper.h"
#include "support/RetimingRig.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace
{
constexpr int loopBlocks = 188; // 96,256 samples: a bit over two seconds

/** Holds every thread of the worker pool that the loopers share, so that a re-timing job queued
    meanwhile waits in the pool's queue until release(): a save then surely lands inside the
    re-timing, before its job has done anything. */
class WorkerPoolGate
{
public:
    WorkerPoolGate()
    {
        threads = pool->getNumThreads();
        for (int i = 0; i < threads; ++i)
            pool->addJob ([this] {
                ++holding;
                open.wait (-1);
                ++left;
            });
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (holding.load() < threads && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~WorkerPoolGate()
    {
        release();
        // The jobs point at this gate: it goes only once every one has run and left it.
        while (left.load() < threads)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    bool holdsEveryThread() const { return holding.load() == threads; }
    void release() { open.signal(); }

private:
    juce::SharedResourcePointer<WorkerPool> pool;
    juce::WaitableEvent open { true };
    int threads = 0;
    std::atomic<int> holding { 0 }, left { 0 };
};

struct TempoRig : RetimingRig
{
    explicit TempoRig (const std::function<void (Looper&)>& beforePrepare = {}) : RetimingRig (beforePrepare)
    {
        set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    }

    /** Blocks until no re-timing has run for a second of them, so that a tempo that differs
        from the loop's has settled and its re-timing has landed (false: not within a minute). */
    bool playUntilSettled()
    {
        const int quietBlocks = (int) (1.0 * rate / blockSize);
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        int quiet = 0;
        while (quiet < quietBlocks && juce::Time::getMillisecondCounter() < deadline)
        {
            block();
            quiet = handler().isRetiming() ? 0 : quiet + 1;
        }
        return quiet >= quietBlocks;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        EXPECT_TRUE (looper.saveState (state));
        return state;
    }

    void restore (const juce::MemoryBlock& state) { ASSERT_TRUE (looper.restoreState (state.getData(), (int) state.getSize())); }
};

/** The loop a state names, as its side file holds it. */
juce::AudioBuffer<float> loopOfState (const juce::MemoryBlock& state)
{
    juce::AudioBuffer<float> loop;
    const auto xml = decodeState (state);
    auto* buffer = xml != nullptr ? xml->getChildByName ("buffer") : nullptr;
    if (buffer == nullptr)
        return loop;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (LoopSavesFolder::resolveStateFileName (buffer->getStringAttribute ("filename")).createInputStream().release(), true));
    if (reader == nullptr)
        return loop;
    loop.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&loop, 0, loop.getNumSamples(), 0, true, true);
    return loop;
}

/** What a fresh looper holds after it restored the state and played on at this tempo, and how
    many re-timings it started. */
struct Reopened
{
    juce::AudioBuffer<float> loop;
    int retimings = -1;
};

Reopened reopenAt (const juce::MemoryBlock& state, double bpm)
{
    TempoRig rig;
    rig.head.bpm = bpm;
    rig.restore (state);
    EXPECT_TRUE (rig.playUntilSettled());
    return { rig.history().copyCurrentLayer(), rig.handler().getRetimingsStarted() };
}
} // namespace

// A loop recorded at 120 BPM, then the host's tempo moves to 96 and the loop is re-timed; the
// host saves at each moment of that. Each state is reopened by a fresh looper at 96 and at 120
// BPM: the loop must be as long as that tempo asks (1.25 times as long at 96), re-timed the way
// the state says, and exactly the saved loop (with no re-timing at all) where the state's loop
// was timed at the tempo it is reopened at. An older state, which names no tempo, loads as it
// always did: its loop is taken as it is.
TEST (SavedLoopTempo, aStateSavedAtAnyMomentOfARetimingReopensToALoopThatFitsTheTempo)
{
    for (const auto type : { TempoChangeType::REPITCH, TempoChangeType::STRETCH })
    {
        SCOPED_TRACE (tempoChangeName (type));
        TempoRig original;
        original.setChoice (TempoChangeHandler::paramID, (int) type);
        original.recordFreeLoop (loopBlocks);
        original.settle();
        const auto recorded = original.history().copyCurrentLayer();
        const int length = recorded.getNumSamples();
        ASSERT_EQ (length, loopBlocks * original.blockSize);
        const int longer = juce::roundToInt (length * 120.0 / 96.0);

        struct Saved
        {
            const char* when;
            juce::MemoryBlock state;
            double loopTempo; // the tempo the loop in it was timed at; 0 for an older state
        };
        std::vector<Saved> saved;
        saved.push_back ({ "right after recording", original.save(), 120.0 });

        original.head.bpm = 96.0;
        for (int b = 0; b < 4; ++b)
            original.block();
        ASSERT_FALSE (original.handler().isRetiming());
        saved.push_back ({ "before the new tempo has settled", original.save(), 120.0 });

        {
            WorkerPoolGate gate;
            ASSERT_TRUE (gate.holdsEveryThread());
            ASSERT_TRUE (original.blocksUntilRetiming());
            original.block();
            ASSERT_TRUE (original.handler().isRetiming());
            saved.push_back ({ "while the re-timing's job waits", original.save(), 120.0 });
        }
        ASSERT_TRUE (original.playUntilSettled());
        const auto retimed = original.history().copyCurrentLayer();
        ASSERT_EQ (retimed.getNumSamples(), longer);
        saved.push_back ({ "after the re-timed loop landed", original.save(), 96.0 });

        // An older state: the same, without the loop's tempo.
        auto older = decodeState (saved.front().state);
        ASSERT_NE (older, nullptr);
        ASSERT_NE (older->getChildByName ("buffer"), nullptr);
        older->getChildByName ("buffer")->removeAttribute ("tempo");
        saved.push_back ({ "by an older version", encodeState (*older), 0.0 });

        for (const auto& s : saved)
        {
            SCOPED_TRACE (s.when);
            const auto file = loopOfState (s.state);
            ASSERT_EQ (file.getNumSamples(), s.loopTempo == 96.0 ? longer : length) << "the state holds another loop";

            for (const double bpm : { 96.0, 120.0 })
            {
                SCOPED_TRACE (bpm);
                const auto reopened = reopenAt (s.state, bpm);
                if (s.loopTempo == 0.0 || s.loopTempo == bpm)
                {
                    EXPECT_EQ (reopened.retimings, 0);
                    EXPECT_TRUE (sameLoop (reopened.loop, file));
                }
                else
                {
                    EXPECT_EQ (reopened.retimings, 1);
                    EXPECT_EQ (reopened.loop.getNumSamples(), bpm == 96.0 ? longer : length);
                    // The same loop re-timed the same way as the original did it.
                    if (bpm == 96.0)
                        EXPECT_TRUE (sameLoop (reopened.loop, retimed));
                }
            }
        }
    }
}

// A save at every block of a re-timing, the hand-over's blocks included: whichever loop a state
// holds, the old one or the re-timed one, it names the tempo that loop was timed at.
TEST (SavedLoopTempo, everyStateSavedDuringARetimingNamesTheTempoOfTheLoopItHolds)
{
    for (const auto type : { TempoChangeType::REPITCH, TempoChangeType::STRETCH })
    {
        SCOPED_TRACE (tempoChangeName (type));
        TempoRig rig;
        rig.setChoice (TempoChangeHandler::paramID, (int) type);
        rig.recordFreeLoop (loopBlocks);
        rig.settle();
        const int length = rig.history().getLayerLength();
        const int longer = juce::roundToInt (length * 120.0 / 96.0);

        // The tempo each state names, by the file it names.
        std::map<juce::String, std::vector<double>> tempos;
        std::map<juce::String, juce::MemoryBlock> stateOf;
        auto saveNow = [&] {
            const auto state = rig.save();
            const auto xml = decodeState (state);
            auto* buffer = xml != nullptr ? xml->getChildByName ("buffer") : nullptr;
            ASSERT_NE (buffer, nullptr);
            const auto file = buffer->getStringAttribute ("filename");
            tempos[file].push_back (buffer->getDoubleAttribute ("tempo", 0.0));
            stateOf.emplace (file, state);
        };

        rig.head.bpm = 96.0;
        bool started = false;
        int after = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (after < 20 && juce::Time::getMillisecondCounter() < deadline)
        {
            rig.block();
            saveNow();
            started = started || rig.handler().getRetimingsStarted() > 0;
            after += started && ! rig.handler().isRetiming() ? 1 : 0;
        }
        ASSERT_EQ (after, 20) << "the re-timing did not end";
        ASSERT_EQ (rig.history().getLayerLength(), longer);

        ASSERT_EQ (tempos.size(), 2u) << "the saves did not meet both loops";
        for (const auto& [file, named] : tempos)
        {
            const int saved = loopOfState (stateOf[file]).getNumSamples();
            ASSERT_TRUE (saved == length || saved == longer) << saved;
            const double expected = saved == length ? 120.0 : 96.0;
            EXPECT_EQ (std::count (named.begin(), named.end(), expected), (long) named.size())
                << "states that name another tempo than " << expected << " for a loop of " << saved << " samples (the first names " << named.front() << ")";
        }
    }
}

// A host restores a state (a project switched, an A/B compare, an undo in the host) while the
// audio thread runs at 96 BPM and the loop that was there is being re-timed to it. The restored
// loop was saved at 96: it must play as saved, re-timed by nothing, whether the re-timing of the
// loop before it was still waiting for its job or the audio thread ran blocks in the very middle
// of the restore, with the loop replaced and the parameters not yet.
TEST (SavedLoopTempo, aLoopRestoredWhileAnotherIsBeingRetimedKeepsItsOwnTempo)
{
    TempoRig source;
    source.head.bpm = 96.0;
    source.process();
    source.recordFreeLoop (100);
    source.settle();
    const auto savedAt96 = source.save();
    const auto loopAt96 = loopOfState (savedAt96);
    ASSERT_EQ (loopAt96.getNumSamples(), 100 * source.blockSize);

    enum class During { jobWaits, blocksInsideTheRestore };
    for (const auto during : { During::jobWaits, During::blocksInsideTheRestore })
    {
        SCOPED_TRACE (during == During::jobWaits ? "the old loop's job waits" : "blocks run inside the restore");
        TempoRig rig;
        rig.setChoice (TempoChangeHandler::paramID, (int) TempoChangeType::STRETCH);
        rig.set ("fb", 0.5f); // the restore changes it: its listener runs inside the restore
        rig.recordFreeLoop (loopBlocks);
        rig.settle();
        rig.head.bpm = 96.0;

        int retimingsBefore = 0;
        if (during == During::jobWaits)
        {
            WorkerPoolGate gate;
            ASSERT_TRUE (gate.holdsEveryThread());
            ASSERT_TRUE (rig.blocksUntilRetiming());
            retimingsBefore = 1;
            rig.restore (savedAt96);
        }
        else
        {
            // The new tempo has held for all but a block of the settle time when the restore
            // begins; the audio thread then runs twice that inside it.
            const int settleBlocks = (int) std::ceil (TempoChangeHandler::settleSeconds * rig.rate / rig.blockSize);
            for (int b = 0; b < settleBlocks - 1; ++b)
                rig.block();
            ASSERT_EQ (rig.handler().getRetimingsStarted(), 0);

            struct BlocksOnChange : juce::AudioProcessorValueTreeState::Listener
            {
                std::function<void()> run;
                void parameterChanged (const juce::String&, float) override { std::exchange (run, nullptr)(); }
            } blocks;
            bool ran = false;
            blocks.run = [&] {
                ran = true;
                std::thread audio ([&] {
                    for (int b = 0; b < 2 * settleBlocks; ++b)
                        rig.process();
                });
                audio.join();
            };
            rig.looper.parameters.addParameterListener ("fb", &blocks);
            rig.restore (savedAt96);
            rig.looper.parameters.removeParameterListener ("fb", &blocks);
            ASSERT_TRUE (ran);
        }

        ASSERT_TRUE (rig.playUntilSettled());
        EXPECT_EQ (rig.handler().getRetimingsStarted(), retimingsBefore);
        EXPECT_TRUE (sameLoop (rig.history().copyCurrentLayer(), loopAt96));
    }
}

namespace
{
/** The standalone program's processor under its audio player's play head, which gives no
    tempo: the processor's own tempo is the tempo. */
struct StandaloneTempoRig : NextProcessorIsStandalone, TempoRig
{
    explicit StandaloneTempoRig (const std::function<void (Looper&)>& beforePrepare = {}) : TempoRig (beforePrepare)
    {
        playUnderTheStandalonePlayer();
    }
};
} // namespace

// The standalone program keeps its own tempo with the state and restores its last state at
// start-up, before it prepares to play. Quit while a new tempo typed by the musician re-timed the
// loop, it starts with the loop re-timed to that tempo; quit at rest, with the loop as it was.
TEST (SavedLoopTempo, theStandaloneProgramStartsWithItsLoopInItsOwnTempo)
{
    StandaloneTempoRig original;
    ASSERT_TRUE (original.looper.setOwnTempo (100.0));
    original.process();
    original.recordFreeLoop (loopBlocks);
    original.settle();
    const auto recorded = original.history().copyCurrentLayer();
    const auto atRest = original.save();

    ASSERT_TRUE (original.looper.setOwnTempo (80.0));
    juce::MemoryBlock duringRetiming;
    {
        WorkerPoolGate gate;
        ASSERT_TRUE (gate.holdsEveryThread());
        ASSERT_TRUE (original.blocksUntilRetiming());
        duringRetiming = original.save();
    }
    ASSERT_TRUE (original.playUntilSettled());
    const auto retimed = original.history().copyCurrentLayer();
    ASSERT_EQ (retimed.getNumSamples(), juce::roundToInt (recorded.getNumSamples() * 100.0 / 80.0));

    struct Case
    {
        const char* what;
        const juce::MemoryBlock& state;
        double ownTempo;
        const juce::AudioBuffer<float>& loop;
    };
    for (const auto& c : { Case { "quit at rest", atRest, 100.0, recorded }, Case { "quit during the re-timing", duringRetiming, 80.0, retimed } })
    {
        SCOPED_TRACE (c.what);
        StandaloneTempoRig started ([&c] (Looper& looper) { ASSERT_TRUE (looper.restoreState (c.state.getData(), (int) c.state.getSize())); });
        EXPECT_EQ (started.looper.getOwnTempo(), c.ownTempo);
        ASSERT_TRUE (started.playUntilSettled());
        EXPECT_TRUE (sameLoop (started.history().copyCurrentLayer(), c.loop));
    }
}
