// The Link wrapper. Tests that switch Link on (suite LinkNetns) run only inside a private
// network namespace whose only interface is loopback: Link multicasts on every interface, and
// nothing may leave this machine. CTest runs them through "unshare" (see cmake/Tests.cmake);
// anywhere else they skip.
#include <gtest/gtest.h>

#include <ableton/Link.hpp>

#include "kit/AppDataFolder.h"
#include "processor/LinkInterface.h"
#include "processor/Looper.h"
#include "support/AllocationCounter.h"
#include "support/CapturingLogger.h"
#include "support/FakePlayHead.h"
#include "support/LooperRig.h"
#include "support/PrivateNetwork.h"
#include "support/TestHelpers.h"
#include "ui/ConnectionIndicators.h"
#include "ui/SettingsComponent.h"
#include "ui/TriStateButton.h"

#include <thread>

namespace
{
struct PeerCountListener : LinkInterface::Listener
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> calledOnMessageThread { false };
    void linkStateChanged() override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            calledOnMessageThread = true;
        ++calls;
    }
};

juce::File logsFolder()
{
    return kit::getUserApplicationDataFolder().getChildFile ("Tallowmere Audio/KW-7/Logs");
}

int linesInLogs (const juce::String& line)
{
    int count = 0;
    for (const auto& file : logsFolder().findChildFiles (juce::File::findFiles, false, "*.log"))
    {
        juce::StringArray lines;
        file.readLines (lines);
        count += (int) std::count (lines.begin(), lines.end(), line);
    }
    return count;
}

/** A processor prepared for blocks of blockSize, under a host transport that plays. */
struct PlayingLooper
{
    explicit PlayingLooper (int blockSize, std::optional<double> hostTempo = 120.0)
    {
        host.playing = true;
        host.bpm = hostTempo;
        looper.setPlayHead (&host);
        looper.prepareToPlay (48000.0, blockSize);
    }

    Looper looper;
    FakePlayHead host;
};
} // namespace

// Link stays off here: the setting defaults to false and nothing in this test turns it on.
TEST (LinkInterface, withoutTheSettingThereIsNoSessionAndTheFallbacksApply)
{
    const auto file = Looper::getSettingsFile();
    ASSERT_FALSE (file.existsAsFile() && file.loadFileAsString().contains ("true"));

    juce::SharedResourcePointer<kit::GlobalPluginSettings> settings;
    settings->initialise (file, 5);
    juce::SharedResourcePointer<LinkInterface> link;

    std::vector<bool> signalled;
    const auto connection = link->linkEnabledChanged.connect ([&] (bool on) { signalled.push_back (on); });
    link->initialise();
    link->initialise(); // once per process
    juce::SharedResourcePointer<LinkInterface> sameLink;
    sameLink->initialise();

    EXPECT_EQ (&link.get(), &sameLink.get());
    EXPECT_EQ (signalled, std::vector<bool> { false });
    EXPECT_EQ (nlohmann::json::parse (file.loadFileAsString().toStdString())["plugin_settings"]["link_enabled"], false);

    EXPECT_FALSE (link->isLinkEnabled());
    EXPECT_FALSE (link->isLinkActive());
    EXPECT_EQ (link->getTempo(), 120.0);
    EXPECT_FALSE (link->getActiveTempo().has_value());
    link->setTempo (90.0);
    EXPECT_EQ (link->getTempo(), 120.0);

    // Without Link the host's tempo is used, and no play head means 120.
    juce::AudioPlayHead::CurrentPositionInfo info;
    bool wasPlaying = false;
    FakePlayHead host;
    host.bpm = 90.0;
    updatePositionInfo (info, &host, &link.get(), 120.0, false, wasPlaying);
    EXPECT_EQ (info.bpm, 90.0);
    updatePositionInfo (info, nullptr, &link.get(), 120.0, false, wasPlaying);
    EXPECT_EQ (info.bpm, 120.0);
}

TEST (LinkInterface, broadcasterConnectionsEndWithTheirScope)
{
    kit::Broadcaster<void (bool)> signal;
    std::vector<int> heard;
    kit::ScopedCallback second;
    {
        const auto first = signal.connect ([&] (bool) { heard.push_back (1); });
        second = signal.connect ([&] (bool) {
            heard.push_back (2);
            second.disconnect(); // may end itself while being called
        });
        signal (true);
        EXPECT_EQ (heard, (std::vector<int> { 1, 2 }));
        EXPECT_EQ (signal.getNumConnections(), 1);
    }
    signal (false);
    EXPECT_EQ (heard.size(), 2u);
    EXPECT_EQ (signal.getNumConnections(), 0);

    kit::ScopedCallback outlives;
    {
        kit::Broadcaster<void (bool)> shortLived;
        outlives = shortLived.connect ([] (bool) {});
    }
    outlives.disconnect(); // the broadcaster is gone: nothing to end
}

//==============================================================================
class LinkNetns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! insidePrivateNetworkNamespace())
            GTEST_SKIP() << "switches Link on: runs only in a private network namespace (ctest runs it through unshare)";

        // The whole suite may run in one process: every test starts from a fresh settings file.
        settingsFile = Looper::getSettingsFile();
        settingsFile.deleteFile();
        logsFolder().deleteRecursively();
        settings.emplace();
        (*settings)->initialise (settingsFile, 5);
    }

    void TearDown() override { settings.reset(); }

    kit::GlobalPluginSettings& getSettings() { return settings->get(); }

    /** Rewrites the settings file from a child process. File times have whole seconds, so the
        new file is dated a little ahead to be told apart from this process's last write. */
    void writeSettingsFromAnotherProcess (bool linkEnabled)
    {
        secondsAhead += 2;
        const juce::String json = juce::String (R"({"plugin_settings":{"link_enabled":)") + (linkEnabled ? "true" : "false") + "}}";
        const auto stamp = juce::String (juce::Time::currentTimeMillis() / 1000 + secondsAhead);
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c",
                                                      R"(printf '%s' "$1" > "$2.tmp" && mv "$2.tmp" "$2" && touch -d "@$3" "$2")",
                                                      "sh", json, settingsFile.getFullPathName(), stamp }));
        ASSERT_TRUE (child.waitForProcessToFinish (10000));
        ASSERT_EQ (child.getExitCode(), 0u);
    }

    juce::File settingsFile;
    std::optional<juce::SharedResourcePointer<kit::GlobalPluginSettings>> settings;
    int secondsAhead = 0;
};

// Tempo sources in order: Link (only while it has a peer, and only with a position), the
// host's tempo, 120 (the standalone program's own tempo, without a position or a position's
// tempo: its audio player gives none).
TEST_F (LinkNetns, tempoSourceFollowsLinkOnlyWhileAPeerIsThere)
{
    juce::SharedResourcePointer<LinkInterface> link;
    link->initialise();
    PeerCountListener listener;
    link->addListener (&listener);
    const juce::ScopeGuard unregister { [&] { link->removeListener (&listener); } };

    struct Row
    {
        const char* what;
        bool hasPlayHead, hasPosition;
        std::optional<double> hostTempo;
        bool standalone;
    };
    const std::vector<Row> rows {
        { "no play head", false, false, 90.0, false },
        { "no play head, standalone", false, false, 90.0, true },
        { "no position", true, false, 90.0, false },
        { "no position, standalone", true, false, 90.0, true },
        { "position without tempo", true, true, std::nullopt, false },
        { "position without tempo, standalone", true, true, std::nullopt, true },
        { "host tempo", true, true, 90.0, false },
    };
    auto tempos = [&] {
        std::vector<double> result;
        for (const auto& row : rows)
        {
            FakePlayHead host;
            host.hasPosition = row.hasPosition;
            host.bpm = row.hostTempo;
            juce::AudioPlayHead::CurrentPositionInfo info;
            bool wasPlaying = false;
            updatePositionInfo (info, row.hasPlayHead ? &host : nullptr, &link.get(), 97.0, row.standalone, wasPlaying);
            result.push_back (info.bpm);
        }
        return result;
    };

    const std::vector<double> withoutLink { 120.0, 97.0, 120.0, 97.0, 120.0, 97.0, 90.0 };
    EXPECT_EQ (tempos(), withoutLink) << "Link off";

    CapturingLogger log;
    link->setLinkEnabled (true);
    EXPECT_EQ (log.countOf ("Connecting to Link..."), 1);
    EXPECT_TRUE (link->isLinkEnabled());
    EXPECT_FALSE (link->isLinkActive());
    EXPECT_EQ (tempos(), withoutLink) << "Link enabled but alone";

    {
        ableton::Link peer (100.0);
        peer.enable (true);
        ASSERT_TRUE (waitUntil ([&] { return listener.calls > 0 && link->isLinkActive() && peer.numPeers() > 0; }))
            << "the peer never joined";
        EXPECT_FALSE (listener.calledOnMessageThread);

        // The peer moves the session's tempo; our side follows (the network carries it as
        // whole microseconds per beat, hence the tolerance).
        auto state = peer.captureAppSessionState();
        state.setTempo (133.0, peer.clock().micros());
        peer.commitAppSessionState (state);
        ASSERT_TRUE (waitUntil ([&] { return std::abs (link->getActiveTempo().value_or (0.0) - 133.0) < 1e-3; }));
        const double linkTempo = link->getTempo();

        EXPECT_EQ (tempos(), (std::vector<double> { 120.0, 97.0, 120.0, 97.0, linkTempo, linkTempo, linkTempo })) << "Link active";

        const int callsBefore = listener.calls;
        peer.enable (false);
        ASSERT_TRUE (waitUntil ([&] { return listener.calls > callsBefore && ! link->isLinkActive(); })) << "the peer never left";
    }
    EXPECT_EQ (tempos(), withoutLink) << "peer gone";

    link->setLinkEnabled (false);
    EXPECT_EQ (log.countOf ("Disconnecting from Link..."), 1);
    EXPECT_FALSE (link->isLinkEnabled());
    EXPECT_EQ (link->getTempo(), 120.0);
}

// A master recording sets the tempo on the audio thread: the very next block must see it (a
// second re-timing would follow otherwise), and the peer must follow.
TEST_F (LinkNetns, aTempoSetOnTheAudioThreadIsSeenAtOnceAndReachesThePeer)
{
    PlayingLooper playing (256, 90.0);
    auto& looper = playing.looper;
    looper.link->setLinkEnabled (true);

    ableton::Link peer (100.0);
    peer.enable (true);
    ASSERT_TRUE (waitUntil ([&] { return looper.link->isLinkActive() && peer.numPeers() > 0; })) << "the peer never joined";

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::vector<double> seen;
    std::thread audio ([&] {
        for (const double bpm : { 93.5, 121.25, 64.0 })
        {
            looper.link->setTempo (bpm);
            buffer.clear();
            looper.processBlock (buffer, midi);
            seen.push_back (looper.getPositionInfo().bpm);
        }
    });
    audio.join();
    EXPECT_EQ (seen, (std::vector<double> { 93.5, 121.25, 64.0 }));

    EXPECT_TRUE (waitUntil ([&] { return std::abs (peer.captureAppSessionState().tempo() - 64.0) < 1e-3; }))
        << "peer tempo " << peer.captureAppSessionState().tempo();

    // Tempos that are not a number or not positive are ignored; Link clamps the rest.
    looper.link->setTempo (std::numeric_limits<double>::quiet_NaN());
    looper.link->setTempo (-5.0);
    EXPECT_EQ (looper.link->getTempo(), 64.0);
    looper.link->setTempo (5000.0);
    EXPECT_EQ (looper.link->getTempo(), 999.0);

    looper.link->setLinkEnabled (false);
    looper.link->setTempo (80.0); // no session: nothing
    EXPECT_EQ (looper.link->getTempo(), 120.0);
}

// A master loop of 1.5 s sets the session's tempo to 80 BPM while the host plays at 120: the
// tempo that Link then reports is the loop's own, so the loop plays on as recorded, neither
// stopped nor re-timed against itself, and the peer follows it.
TEST_F (LinkNetns, aMasterLoopSetsTheSessionTempoAndIsNotReTimedAgainstItself)
{
    LooperRig rig;
    rig.head.playing = true;
    rig.looper.link->setLinkEnabled (true);
    ableton::Link peer (120.0);
    peer.enable (true);
    ASSERT_TRUE (waitUntil ([&] { return rig.looper.link->isLinkActive() && peer.numPeers() > 0; })) << "the peer never joined";
    rig.process();
    ASSERT_EQ (rig.looper.getPositionInfo().bpm, 120.0);

    CapturingLogger log;
    const long long start = rig.index;
    rig.transport().armRecording (true);
    rig.processUntil (start + 72000);
    rig.transport().stopRecording (false, false); // final: a master recording
    rig.drain();
    ASSERT_EQ (rig.transport().getState(), TransportState::Playing);
    const auto recorded = rig.history().copyCurrentLayer();
    ASSERT_EQ (recorded.getNumSamples(), 72000);

    // Every block from here on is the input plus the loop, as recorded, while the host goes on
    // (the message thread included).
    for (int block = 0; block < 300; ++block)
    {
        const long long first = rig.index;
        const auto& out = rig.process();
        rig.drain();
        for (int i = 0; i < 512; i += 61)
            ASSERT_EQ (out.getSample (0, i), RampSignal::at (first + i) + recorded.getSample (0, (int) ((first + i - start) % 72000)))
                << "block " << block << " sample " << i;
    }
    EXPECT_NEAR (rig.looper.getPositionInfo().bpm, 80.0, 1e-3);
    EXPECT_TRUE (waitUntil ([&] { return std::abs (peer.captureAppSessionState().tempo() - 80.0) < 1e-3; }))
        << "peer tempo " << peer.captureAppSessionState().tempo();
    EXPECT_EQ (rig.history().getLayerLength(), 72000);
    for (const auto& line : log.lines())
        EXPECT_FALSE (line.contains ("stretching buffer")) << line;

    // A later tempo change of the session is a real one: the loop follows it.
    auto state = peer.captureAppSessionState();
    state.setTempo (120.0, peer.clock().micros());
    peer.commitAppSessionState (state);
    ASSERT_TRUE (waitUntil ([&] {
        rig.process();
        return rig.history().getLayerLength() != 72000 && ! rig.looper.isSuspended();
    }));
    EXPECT_NEAR (rig.history().getLayerLength(), 48000, 1);
    rig.looper.link->setLinkEnabled (false);
}

// Another process (the other deliverable, say) switches Link through the settings file.
TEST_F (LinkNetns, aSettingsFileWrittenByAnotherProcessSwitchesLink)
{
    Looper looper;
    std::vector<bool> signalled;
    const auto connection = looper.link->linkEnabledChanged.connect ([&] (bool on) { signalled.push_back (on); });
    CapturingLogger log;

    writeSettingsFromAnotherProcess (true);
    getSettings().checkForFileChange();
    EXPECT_EQ (log.countOf ("Connecting to Link..."), 1);
    EXPECT_TRUE (looper.link->isLinkEnabled());

    writeSettingsFromAnotherProcess (false);
    getSettings().checkForFileChange();
    EXPECT_EQ (log.countOf ("Disconnecting from Link..."), 1);
    EXPECT_FALSE (looper.link->isLinkEnabled());
    EXPECT_EQ (signalled, (std::vector<bool> { true, false }));

    // A file without a boolean setting: the switch does nothing.
    ASSERT_TRUE (settingsFile.replaceWithText (R"({"plugin_settings":{"link_enabled":"yes"}})"));
    settingsFile.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (60));
    getSettings().checkForFileChange();
    EXPECT_FALSE (looper.link->isLinkEnabled());
}

TEST_F (LinkNetns, theSettingsPollPicksUpAnotherProcessesSwitchWithinItsInterval)
{
    juce::SharedResourcePointer<LinkInterface> link;
    link->initialise();
    CapturingLogger log;

    // The poll looks every 5 s at most; when it runs is up to the machine, so the wait for it
    // is generous and the interval is read from the poll itself.
    EXPECT_GT (getSettings().getPollIntervalMs(), 0);
    EXPECT_LE (getSettings().getPollIntervalMs(), 5000);
    writeSettingsFromAnotherProcess (true);
    // Nothing here calls the settings: only their poll can notice.
    ASSERT_TRUE (waitUntil ([&] { return link->isLinkEnabled(); }, 60000));
    EXPECT_EQ (log.countOf ("Connecting to Link..."), 1);
    link->setLinkEnabled (false);
}

TEST_F (LinkNetns, linkEnabledAtStartUpConnectsOnceForAllInstances)
{
    getSettings().addProperties ({ { LinkInterface::linkEnabledSetting, false } });
    getSettings().setProperty (LinkInterface::linkEnabledSetting, true);
    {
        Looper first;
        EXPECT_TRUE (first.link->isLinkEnabled());
        Looper second;
        EXPECT_EQ (&first.link.get(), &second.link.get());
    }
    // The last user ends the session without a disconnect line.
    EXPECT_EQ (linesInLogs ("Connecting to Link..."), 1);
    EXPECT_EQ (linesInLogs ("Disconnecting from Link..."), 0);
}

TEST_F (LinkNetns, setLinkEnabledNeedsABooleanSetting)
{
    // Never initialised: the settings hold no "link_enabled", so nothing may switch.
    LinkInterface link;
    link.setLinkEnabled (true);
    EXPECT_FALSE (link.isLinkEnabled());
    EXPECT_TRUE (getSettings().getProperty (LinkInterface::linkEnabledSetting).is_null());
}

TEST_F (LinkNetns, processBlockAllocatesNothingWithLinkOn)
{
    PlayingLooper playing (128);
    auto& looper = playing.looper;
    auto& host = playing.host;
    looper.link->setLinkEnabled (true);

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    auto runBlocks = [&] (int count) {
        AllocationCounter counter;
        for (int i = 0; i < count; ++i)
        {
            if (i % 10 == 0)
                looper.link->setTempo (100.0 + i);
            buffer.clear();
            looper.processBlock (buffer, midi);
            host.advance (128, 48000.0);
        }
        return counter.count();
    };

    runBlocks (4);
    EXPECT_EQ (runBlocks (50), 0u) << "alone";

    ableton::Link peer (100.0);
    peer.enable (true);
    ASSERT_TRUE (waitUntil ([&] { return looper.link->isLinkActive() && peer.numPeers() > 0; })) << "the peer never joined";
    runBlocks (4);
    EXPECT_EQ (runBlocks (50), 0u) << "with a peer";
    looper.link->setLinkEnabled (false);
}

// The session comes and goes on the message thread while an audio thread reads it every
// block (run under ThreadSanitizer in the sanitizer build).
TEST_F (LinkNetns, switchingLinkWhileTheAudioThreadRunsIsSafe)
{
    PlayingLooper playing (64);
    auto& looper = playing.looper;
    auto& host = playing.host;

    ableton::Link peer (100.0);
    peer.enable (true);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (! stop)
        {
            buffer.clear();
            looper.processBlock (buffer, midi);
            host.advance (64, 48000.0);
            if (++blocks % 16 == 0)
                looper.link->setTempo (90.0 + blocks % 30);
        }
    });

    CapturingLogger log;
    for (int i = 0; i < 16; ++i)
    {
        looper.link->setLinkEnabled (i % 2 == 0);
        const int target = blocks + 50 + i * 7;
        ASSERT_TRUE (waitUntil ([&] { return blocks >= target; }, 20000));
    }
    stop = true;
    audio.join();

    EXPECT_EQ (log.countOf ("Connecting to Link..."), 8);
    EXPECT_EQ (log.countOf ("Disconnecting from Link..."), 8);
    EXPECT_FALSE (looper.link->isLinkEnabled());
}

// Listeners come and go on the message thread while Link's thread calls them.
TEST_F (LinkNetns, aRemovedListenerIsNeverCalledAgainWhilePeersComeAndGo)
{
    juce::SharedResourcePointer<LinkInterface> link;
    link->initialise();
    link->setLinkEnabled (true);

    // Relaxed on purpose: the flags must not order anything themselves (that would also hide
    // a race from the sanitizer); only the listener list may.
    struct CheckedListener : LinkInterface::Listener
    {
        std::atomic<bool> registered { false };
        std::atomic<int> calls { 0 }, callsWhileUnregistered { 0 };
        void linkStateChanged() override
        {
            calls.fetch_add (1, std::memory_order_relaxed);
            if (! registered.load (std::memory_order_relaxed))
                callsWhileUnregistered.fetch_add (1, std::memory_order_relaxed);
        }
        void setRegistered (bool r) { registered.store (r, std::memory_order_relaxed); }
    };
    std::vector<std::unique_ptr<CheckedListener>> pool;
    for (int i = 0; i < 8; ++i)
        pool.push_back (std::make_unique<CheckedListener>());

    std::atomic<bool> stop { false };
    std::thread peers ([&] {
        ableton::Link peer (100.0);
        for (int i = 0; ! stop; ++i)
        {
            peer.enable (i % 2 == 0);
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
        }
        peer.enable (false);
    });

    // At least 2.5 s, and on until the peer's comings and goings have been seen (a loaded
    // machine, or a sanitizer, makes the session notice them later).
    const auto seen = [&pool] {
        for (auto& l : pool)
            if (l->calls.load (std::memory_order_relaxed) > 0)
                return true;
        return false;
    };
    const auto end = juce::Time::getMillisecondCounter() + 2500;
    const auto giveUp = end + 60000;
    for (int round = 0; (juce::Time::getMillisecondCounter() < end || ! seen()) && juce::Time::getMillisecondCounter() < giveUp; ++round)
    {
        auto& l = *pool[(size_t) round % pool.size()];
        l.setRegistered (true);
        link->addListener (&l);
        auto& other = *pool[(size_t) (round + 3) % pool.size()];
        link->removeListener (&other);
        other.setRegistered (false);
    }
    stop = true;
    peers.join();

    int calls = 0;
    for (auto& l : pool)
    {
        link->removeListener (l.get());
        calls += l->calls;
        EXPECT_EQ (l->callsWhileUnregistered, 0);
    }
    EXPECT_GT (calls, 0) << "no peer change was seen";
    link->setLinkEnabled (false);
}

// The transport button's Record face splits into master and slave halves while a real peer is
// in the session, and becomes one face again when the peer leaves.
TEST_F (LinkNetns, theRecordFaceSplitsWhileAPeerIsThere)
{
    PlayingLooper playing (256);
    auto& looper = playing.looper;
    looper.link->setLinkEnabled (true);
    TriStateButton button (looper.controller.get(), &looper.looperProc.transportManager, &looper.beatNotifier);
    button.setBounds (0, 0, 410, 410);
    ASSERT_EQ (button.getState(), TriStateButtonState::Record);
    EXPECT_EQ (button.getRecordButton().getBounds(), juce::Rectangle<int> (0, 0, 410, 410));

    {
        ableton::Link peer (100.0);
        peer.enable (true);
        ASSERT_TRUE (waitUntil ([&] { return button.getRecordButton().getBounds().isEmpty(); })) << "the face never split";
        EXPECT_EQ (button.getRecordMasterButton().getBounds(), juce::Rectangle<int> (76, 82, 258, 129));
        EXPECT_EQ (button.getRecordSlaveButton().getBounds(), juce::Rectangle<int> (76, 199, 258, 129));
        peer.enable (false);
    }
    ASSERT_TRUE (waitUntil ([&] { return ! button.getRecordButton().getBounds().isEmpty(); })) << "the face never joined again";
    EXPECT_TRUE (button.getRecordMasterButton().getBounds().isEmpty());

    // Switching Link off while a peer is still there changes no peer count: the face joins at
    // once all the same, and splits again when Link comes back to the peer.
    ableton::Link peer (100.0);
    peer.enable (true);
    ASSERT_TRUE (waitUntil ([&] { return button.getRecordButton().getBounds().isEmpty(); })) << "the face never split";
    looper.link->setLinkEnabled (false);
    EXPECT_EQ (button.getRecordButton().getBounds(), juce::Rectangle<int> (0, 0, 410, 410));
    EXPECT_TRUE (button.getRecordMasterButton().getBounds().isEmpty());
    looper.link->setLinkEnabled (true);
    ASSERT_TRUE (waitUntil ([&] { return button.getRecordButton().getBounds().isEmpty(); })) << "the face never split again";
    looper.link->setLinkEnabled (false);
}

// The session hand-over, step by step. A reader (the audio thread asking whether Link is on)
// is held after it has read the epoch while the message thread switches Link off and on again,
// then held again with the new session in hand while the message thread switches Link off. The
// session it holds must outlive its use: switching off has to wait for it.
namespace
{
struct HandOver
{
    static inline thread_local bool isReader = false;
    static inline std::atomic<bool> readerHasEpoch { false }, swapped { false }, readerHasSession { false },
        destroyerWaits { false }, destroyReturned { false }, destroyedUnderReader { false };
    static inline std::atomic<int> epochReads { 0 };

    template <typename Predicate>
    static bool await (Predicate predicate)
    {
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (! predicate())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    static void step (LinkInterface::HandOverStep step)
    {
        using Step = LinkInterface::HandOverStep;
        if (step == Step::destroyerWaitsReaders)
        {
            destroyerWaits = true;
            return;
        }
        if (! isReader)
            return;

        if (step == Step::readerHasEpoch && epochReads++ == 0)
        {
            readerHasEpoch = true;
            await ([] { return swapped.load(); });
        }
        else if (step == Step::readerHasSession && ! readerHasSession)
        {
            readerHasSession = true;
            await ([] { return destroyerWaits || destroyReturned; });
            destroyedUnderReader = destroyReturned.load();
        }
    }
};
} // namespace

TEST_F (LinkNetns, aSessionIsNeverDestroyedUnderAReaderWhateverTheInterleaving)
{
    juce::SharedResourcePointer<LinkInterface> link;
    link->initialise();
    link->setLinkEnabled (true);
    ASSERT_TRUE (link->isLinkEnabled());

    LinkInterface::handOverStepHook = &HandOver::step;
    const juce::ScopeGuard unhook { [] { LinkInterface::handOverStepHook = nullptr; } };

    std::atomic<bool> sawLinkOn { false };
    std::thread reader ([&] {
        HandOver::isReader = true;
        sawLinkOn = link->isLinkEnabled();
    });

    // The reader has its epoch; the message thread replaces the session meanwhile.
    ASSERT_TRUE (HandOver::await ([] { return HandOver::readerHasEpoch.load(); }));
    link->setLinkEnabled (false);
    link->setLinkEnabled (true);
    HandOver::swapped = true;

    // The reader holds the new session; the message thread switches Link off.
    ASSERT_TRUE (HandOver::await ([] { return HandOver::readerHasSession.load(); }));
    link->setLinkEnabled (false);
    HandOver::destroyReturned = true;
    reader.join();

    EXPECT_FALSE (HandOver::destroyedUnderReader) << "the session was destroyed while a reader used it";
    EXPECT_TRUE (HandOver::destroyerWaits) << "switching off did not wait for the reader";
    EXPECT_TRUE (sawLinkOn);
    EXPECT_GE (HandOver::epochReads.load(), 2) << "the reader kept the epoch that had ended";
    EXPECT_FALSE (link->isLinkEnabled());
}

// The settings panel's Link toggle shows Link's real state: a click asks Link to switch and the
// toggle turns when Link says it did; another process's settings file turns it too.
TEST_F (LinkNetns, theSettingsPanelsLinkToggleFollowsLinkWhoeverSwitchesIt)
{
    Looper looper;
    SettingsComponent panel (looper, looper.parameters);
    auto& toggle = panel.getLinkToggle();
    ASSERT_FALSE (looper.link->isLinkEnabled());
    EXPECT_FALSE (toggle.getToggleState());

    toggle.triggerClick();
    ASSERT_TRUE (waitUntil ([&] { return looper.link->isLinkEnabled(); }));
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_TRUE (looper.link->linkEnabledToRestore);
    EXPECT_TRUE (getSettings().getBoolProperty (LinkInterface::linkEnabledSetting));

    toggle.triggerClick();
    ASSERT_TRUE (waitUntil ([&] { return ! looper.link->isLinkEnabled(); }));
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_FALSE (looper.link->linkEnabledToRestore);

    // The same switch as a signal without a click (say, the pedal's session mode) turns it too.
    looper.link->setLinkEnabled (true);
    EXPECT_TRUE (toggle.getToggleState());

    writeSettingsFromAnotherProcess (false);
    getSettings().checkForFileChange();
    EXPECT_FALSE (looper.link->isLinkEnabled());
    EXPECT_FALSE (toggle.getToggleState());
    writeSettingsFromAnotherProcess (true);
    getSettings().checkForFileChange();
    EXPECT_TRUE (toggle.getToggleState());
    looper.link->setLinkEnabled (false);
}

// The top bar's Link indicator: empty while Link is off, the "alone" icon while it is on, the
// "connected" icon once a peer joins (after the repaint posted from Link's thread).
TEST_F (LinkNetns, theLinkIndicatorShowsTheSessionAndItsPeers)
{
    Looper looper;
    LinkConnectionComponent indicator;
    EXPECT_EQ (indicator.getShownIcon(), nullptr);

    looper.link->setLinkEnabled (true);
    EXPECT_EQ (indicator.getShownIcon(), indicator.getNoPeerIcon());

    {
        ableton::Link peer (100.0);
        peer.enable (true);
        ASSERT_TRUE (waitUntil ([&] { return indicator.getPostedRepaints() > 0 && indicator.getShownIcon() == indicator.getPeerIcon(); }))
            << "the peer never showed";
        const auto before = indicator.getPostedRepaints();
        peer.enable (false);
        ASSERT_TRUE (waitUntil ([&] { return indicator.getPostedRepaints() > before && indicator.getShownIcon() == indicator.getNoPeerIcon(); }))
            << "the peer never left";
    }

    looper.link->setLinkEnabled (false);
    EXPECT_EQ (indicator.getShownIcon(), nullptr);
}

// Switching Link on or off changes no peer count, yet the icon changes: what is on screen must
// follow, so the switch itself has to ask for a repaint. (Recorded through the component's image
// cache, which every repaint of a visible component reaches: no display is needed.)
TEST_F (LinkNetns, theLinkIndicatorIsRepaintedWhenLinkIsSwitchedOnOrOff)
{
    struct RepaintRecorder : juce::CachedComponentImage
    {
        int asked = 0;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++asked; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++asked; return false; }
        void releaseResources() override {}
    };

    Looper looper;
    LinkConnectionComponent indicator;
    indicator.setBounds (0, 0, 40, 40);
    indicator.setVisible (true);
    auto* recorder = new RepaintRecorder();
    indicator.setCachedComponentImage (recorder);

    for (bool on : { true, false, true, false })
    {
        SCOPED_TRACE (on ? "switched on" : "switched off");
        pumpMessages (50);
        const auto before = recorder->asked;
        looper.link->setLinkEnabled (on);
        ASSERT_TRUE (waitUntil ([&] { return recorder->asked > before; }, 20000)) << "no repaint was asked for";
        EXPECT_EQ (indicator.getShownIcon() != nullptr, on);
    }
    indicator.setCachedComponentImage (nullptr);
}
