// The plug-in state: parameters, editor scale and the loop's side file, saved from a real
// processor that recorded a loop block by block and restored into fresh processors.
#include <gtest/gtest.h>

#include "engine/LoopSavesFolder.h"
#include "processor/Looper.h"
#include "processor/SavedStateCheck.h"
#include "support/CapturingLogger.h"
#include "support/LoopComparison.h"
#include "support/LooperRig.h"
#include "support/ScopedConfigFolder.h"
#include "support/TestHelpers.h"
#include "support/TestSignals.h"
#include "ui/LoopNoticeView.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace
{
/** A looper rig that records free, with its state saved and restored as a host would. */
struct StateRig : LooperRig
{
    explicit StateRig (double sampleRate = 48000.0, int block = 512) : LooperRig (sampleRate, block)
    {
        set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    }

    float get (const char* id) { return looper.parameters.getRawParameterValue (id)->load(); }

    void recordFreeLoop (int blocks)
    {
        LooperRig::recordFreeLoop (blocks);
        drain();
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        looper.getStateInformation (state);
        return state;
    }

    void restore (const juce::MemoryBlock& state) { looper.setStateInformation (state.getData(), (int) state.getSize()); }
};

/** The framework's binary form of any text, as copyXmlToBinary lays it out: magic number,
    length, the text and a terminating zero. */
juce::MemoryBlock encodeText (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Checks that every block is input + loop, from the loop start; starts playback first when
    the looper is stopped. */
testing::AssertionResult playsLoopFromItsStart (StateRig& rig, const juce::AudioBuffer<float>& loop, int blocks)
{
    if (rig.transport().getState() == TransportState::Stopped)
        rig.transport().togglePlay (true);
    const int length = loop.getNumSamples();
    long long played = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto first = rig.index;
        const auto& out = rig.process();
        for (int i = 0; i < out.getNumSamples(); ++i, ++played)
        {
            const float in = RampSignal::at (first + i);
            const float expected = in + loop.getSample (0, (int) (played % length));
            if (out.getSample (0, i) != expected || out.getSample (1, i) != -expected)
                return testing::AssertionFailure() << "block " << b << " sample " << i << ": " << out.getSample (0, i) << ", expected " << expected;
        }
    }
    return testing::AssertionSuccess();
}

juce::Array<juce::File> sideFiles (const juce::String& wildcard = "*")
{
    return LoopSavesFolder::getFolder().findChildFiles (juce::File::findFiles, false, wildcard);
}

juce::String tagOf (const juce::String& path)
{
    return juce::File (path).getFileName().fromFirstOccurrenceOf ("kw_7_loop_", false, false).upToFirstOccurrenceOf ("_", false, false);
}

/** A side-file name restored by a processor that has a loop: whether it kept the restored loop. */
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST (PluginState, aRecordedLoopSurvivesSaveAndRestoreAndPlaysTheSameSamplesEveryTime)
{
    StateRig original;
    original.recordFreeLoop (20);
    original.set ("fb", 0.25f);
    original.looper.editorScale = 1.7f;
    const auto loop = original.history().copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), 20 * 512);

    const auto state = original.save();

    // The document: root "Parameters" with every parameter, "resize_pct", last child "buffer".
    const auto xml = decodeState (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));
    EXPECT_EQ ((float) xml->getDoubleAttribute ("resize_pct"), 1.7f);
    int params = 0;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        EXPECT_TRUE (p->hasAttribute ("id"));
        EXPECT_TRUE (p->hasAttribute ("value"));
    }
    EXPECT_EQ (params, original.looper.getParameters().size());
    auto* fb = xml->getChildByAttribute ("id", "fb");
    ASSERT_NE (fb, nullptr);
    EXPECT_DOUBLE_EQ (fb->getDoubleAttribute ("value"), 0.25);
    auto* buffer = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_NE (buffer, nullptr);
    EXPECT_TRUE (buffer->hasTagName ("buffer"));
    const juce::File side (buffer->getStringAttribute ("filename"));
    EXPECT_EQ (side.getParentDirectory(), LoopSavesFolder::getFolder());
    EXPECT_TRUE (side.existsAsFile());
    EXPECT_TRUE (LoopSavesFolder::isSideFileName (side.getFileName())) << side.getFileName();

    // Two fresh processors restore the same state (a project opened twice); the first one
    // restores it a second time (a host's revert). The loop comes back every time.
    for (int round = 0; round < 2; ++round)
    {
        StateRig restored;
        restored.restore (state);
        ASSERT_FALSE (restored.history().isEmpty()) << "round " << round;
        EXPECT_TRUE (sameLoop (restored.history().copyCurrentLayer(), loop));
        EXPECT_FLOAT_EQ (restored.get ("fb"), 0.25f);
        EXPECT_EQ (restored.looper.editorScale, 1.7f);
        // Saved while playing: it plays again, from the loop's start.
        EXPECT_EQ (restored.transport().getState(), TransportState::Playing);
        EXPECT_TRUE (playsLoopFromItsStart (restored, loop, 45)) << "round " << round;

        restored.transport().togglePlay (true); // stop
        restored.restore (state);
        EXPECT_TRUE (sameLoop (restored.history().copyCurrentLayer(), loop));
        EXPECT_EQ (restored.history().undoRedo.getUndoCount(), 0);
        EXPECT_EQ (restored.history().undoRedo.getRedoCount(), 0);
    }
    EXPECT_TRUE (side.existsAsFile());
}

// A host saves whenever it likes, an overdub under way included: the state holds the loop as
// last committed, not the overdub's half-recorded layer; once the overdub ends, the next save
// holds it.
TEST (PluginState, aStateSavedDuringAnOverdubHoldsTheCommittedLoop)
{
    StateRig original;
    original.recordFreeLoop (20);
    const auto committed = original.history().copyCurrentLayer();
    original.transport().armRecording (true); // the Overdub action
    original.processBlocks (6);
    ASSERT_TRUE (original.history().isOverdubbing());
    const auto overdubbing = original.history().copyCurrentLayer();
    ASSERT_FALSE (sameLoop (overdubbing, committed)) << "the overdub recorded nothing";

    const auto during = original.save();
    original.transport().togglePlay (true); // Play ends the overdub
    original.drain();
    const auto overdubbed = original.history().copyCurrentLayer();
    const auto after = original.save();

    StateRig restored;
    restored.restore (during);
    EXPECT_TRUE (sameLoop (restored.history().copyCurrentLayer(), committed));
    restored.restore (after);
    EXPECT_TRUE (sameLoop (restored.history().copyCurrentLayer(), overdubbed));
}

TEST (PluginState, anUnchangedLoopReusesItsFileAcrossInstancesAndSessions)
{
    const ScopedConfigFolder ownFolder; // the counts below are of this test's files only
    StateRig a;
    a.recordFreeLoop (4);
    const auto loop = a.history().copyCurrentLayer();
    const auto nameOf = [] (StateRig& rig) { return decodeState (rig.save())->getChildByName ("buffer")->getStringAttribute ("filename"); };
    const auto first = nameOf (a);
    EXPECT_EQ (nameOf (a), first); // a host's autosave of the same loop
    EXPECT_EQ (sideFiles().size(), 1);

    // The standalone program started four times over: each start restores the last state, each
    // quit saves the unchanged loop again.
    auto state = a.save();
    for (int start = 0; start < 4; ++start)
    {
        StateRig session;
        session.restore (state);
        ASSERT_TRUE (sameLoop (session.history().copyCurrentLayer(), loop)) << start;
        state = session.save();
        EXPECT_EQ (decodeState (state)->getChildByName ("buffer")->getStringAttribute ("filename"), first) << start;
    }
    EXPECT_EQ (sideFiles().size(), 1);

    // Another instance that records a different loop writes a file of its own.
    StateRig b;
    b.recordFreeLoop (5);
    EXPECT_NE (tagOf (nameOf (b)), tagOf (first));
    EXPECT_EQ (sideFiles().size(), 2);
}

TEST (PluginState, noSaveDeletesAFileThatAnOlderStateStillNames)
{
    const ScopedConfigFolder ownFolder; // the counts below are of this test's files only
    StateRig rig;
    rig.recordFreeLoop (4);
    const auto firstLoop = rig.history().copyCurrentLayer();
    const auto firstState = rig.save();

    // Many saves of a changing loop since: every state still finds its own loop.
    std::vector<std::pair<juce::MemoryBlock, float>> states;
    for (int k = 1; k <= 24; ++k)
    {
        juce::AudioBuffer<float> loop (2, 1000);
        loop.clear();
        loop.setSample (0, 0, (float) k);
        rig.history().replaceHistory (std::move (loop), 48000.0);
        states.emplace_back (rig.save(), (float) k);
    }
    EXPECT_EQ (sideFiles().size(), 25);

    StateRig restored;
    restored.restore (firstState);
    EXPECT_TRUE (sameLoop (restored.history().copyCurrentLayer(), firstLoop));
    for (const auto& [state, mark] : states)
    {
        restored.restore (state);
        ASSERT_FALSE (restored.history().isEmpty()) << mark;
        EXPECT_EQ (restored.history().copyCurrentLayer().getSample (0, 0), mark);
    }
}

// A project keeps its states as long as the musician likes: versions, backups, a copy closed
// without saving. A side file they name stays however long ago it was written, and whatever
// later sessions save.
TEST (PluginState, anOldSideFileStaysForTheOlderStatesThatNameIt)
{
    const ScopedConfigFolder ownFolder;
    const auto folder = LoopSavesFolder::getFolder();
    ASSERT_TRUE (folder.createDirectory());

    // An earlier session of one looper saved state A, then a changed loop as state B. Their side
    // files are written as that session's saves wrote them (one tag, named by content), without
    // a save of this process: the process below is the next session.
    const auto parametersOnly = decodeState (StateRig().save());
    ASSERT_EQ (parametersOnly->getChildByName ("buffer"), nullptr);
    const auto stateNaming = [&] (const juce::AudioBuffer<float>& loop) {
        LoopBufferHistory writer;
        writer.replaceHistory (juce::AudioBuffer<float> (loop), 48000.0);
        const auto file = folder.getChildFile (LoopSavesFolder::makeFileName ("0123456789abcdef", LoopSavesFolder::hashLoop (loop, 48000.0)));
        EXPECT_TRUE (writer.writeLoopFile (file, nullptr));
        juce::XmlElement xml (*parametersOnly);
        xml.createNewChildElement ("buffer")->setAttribute ("filename", file.getFullPathName());
        return std::pair (encodeState (xml), file);
    };
    StateRig recorder;
    recorder.recordFreeLoop (4);
    const auto loopA = recorder.history().copyCurrentLayer();
    auto loopB = loopA;
    loopB.applyGain (0.5f);
    const auto [stateA, fileA] = stateNaming (loopA);
    const auto [stateB, fileB] = stateNaming (loopB);
    for (int days : { 91, 1000 })
    {
        SCOPED_TRACE (days);
        ASSERT_TRUE (fileA.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (days)));

        // The next session opens B and saves.
        {
            StateRig session;
            session.restore (stateB);
            ASSERT_TRUE (sameLoop (session.history().copyCurrentLayer(), loopB));
            ASSERT_NE (decodeState (session.save())->getChildByName ("buffer"), nullptr);
        }

        // Then the musician opens the older version.
        StateRig reopened;
        reopened.restore (stateA);
        EXPECT_TRUE (fileA.existsAsFile());
        ASSERT_FALSE (reopened.history().isEmpty());
        EXPECT_TRUE (sameLoop (reopened.history().copyCurrentLayer(), loopA));
    }
}

TEST (PluginState, aSavedNameIsLookedUpByItsBareNameOnlyInsideTheSavesFolderAndNothingIsDeleted)
{
    // The fifo, the link and the copies it makes stay out of the folder the other tests share.
    const ScopedConfigFolder ownFolder;
    StateRig source;
    source.recordFreeLoop (4);
    const auto loop = source.history().copyCurrentLayer();
    auto xml = decodeState (source.save());
    const juce::File side (xml->getChildByName ("buffer")->getStringAttribute ("filename"));
    const auto folder = LoopSavesFolder::getFolder();

    // A valid loop file outside the folder, under a name of the folder's pattern, and ways to
    // point at it or at other things.
    const auto outsideFolder = folder.getParentDirectory().getChildFile ("elsewhere");
    ASSERT_TRUE (outsideFolder.createDirectory());
    const auto outside = outsideFolder.getChildFile ("kw_7_loop.wav");
    ASSERT_TRUE (side.copyFileTo (outside));
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("kw_7_loop_link.wav"), true));
    ASSERT_EQ (::mkfifo (folder.getChildFile ("kw_7_loop_fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.getChildFile ("kw_7_loop_dir.wav").createDirectory());
    ASSERT_TRUE (side.copyFileTo (folder.getChildFile ("kw_7_loop2.wav")));

    const struct
    {
        juce::String name;
        bool loads;
    } cases[] {
        { outside.getFullPathName(), false },
        { "../elsewhere/kw_7_loop.wav", false },
        { folder.getFullPathName() + "/../elsewhere/kw_7_loop.wav", false },
        { folder.getFullPathName() + "/./kw_7_loop2.wav", true },
        { "kw_7_loop_link.wav", false },
        { "kw_7_loop_fifo.wav", false },
        { "kw_7_loop_dir.wav", false },
        { "kw_7_loop.txt", false },
        { "kw_7_loop-2.wav", false },
        { "kw_7_loop2.WAV", false },
        { "..\\elsewhere\\kw_7_loop.wav", false },
        { "/etc/passwd", false },
        { "~/kw_7_loop2.wav", true },
        { "/home/someone/.config/Kettlewisp/KW_7_saves/" + side.getFileName(), true },
        { "C:\\Users\\someone\\AppData\\Roaming\\Kettlewisp\\KW_7_saves\\" + side.getFileName(), true },
        { outsideFolder.getFullPathName() + "/" + side.getFileName(), true },
        { "kw_7_loop2.wav", true },
        { folder.getChildFile ("kw_7_loop2.wav").getFullPathName(), true },
        { side.getFileName(), true },
        { side.getFullPathName(), true },
    };
    for (const auto& c : cases)
    {
        StateRig rig;
        rig.recordFreeLoop (2); // a loop of its own, to see whether it was replaced or cleared
        xml->getChildByName ("buffer")->setAttribute ("filename", c.name);
        rig.restore (encodeState (*xml));
        if (c.loads)
            EXPECT_TRUE (sameLoop (rig.history().copyCurrentLayer(), loop)) << c.name;
        else
            EXPECT_TRUE (rig.history().isEmpty()) << c.name;
    }

    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (outside.getSize(), side.getSize());
    EXPECT_TRUE (folder.getChildFile ("kw_7_loop_link.wav").isSymbolicLink());
    EXPECT_TRUE (folder.getChildFile ("kw_7_loop2.wav").existsAsFile());
    EXPECT_TRUE (side.existsAsFile());
}

TEST (PluginState, badStatesFallBackAndStillAnnounceTheTransport)
{
    const auto folder = LoopSavesFolder::getFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("kw_7_loop_text.wav").replaceWithText ("this is not audio"));

    StateRig source;
    source.set ("fb", 0.5f);
    const auto parametersOnly = decodeState (source.save()); // no loop: no "buffer" child
    ASSERT_EQ (parametersOnly->getChildByName ("buffer"), nullptr);

    auto withBuffer = [&] (std::function<void (juce::XmlElement&)> edit) {
        juce::XmlElement xml (*parametersOnly);
        edit (*xml.createNewChildElement ("buffer"));
        return encodeState (xml);
    };
    juce::XmlElement foreign ("SomethingElse");
    foreign.setAttribute ("resize_pct", 2.0);

    enum Outcome { nothingRestored, loopKept, loopCleared };
    const struct
    {
        const char* what;
        juce::MemoryBlock data;
        Outcome outcome;
    } cases[] {
        { "undecodable data", juce::MemoryBlock ("not a state at all", 18), nothingRestored },
        { "no data", juce::MemoryBlock(), nothingRestored },
        { "wrong root", encodeState (foreign), nothingRestored },
        { "no buffer child", encodeState (*parametersOnly), loopKept },
        { "buffer without filename", withBuffer ([] (juce::XmlElement&) {}), loopCleared },
        { "empty filename", withBuffer ([] (juce::XmlElement& b) { b.setAttribute ("filename", ""); }), loopCleared },
        { "missing file", withBuffer ([] (juce::XmlElement& b) { b.setAttribute ("filename", "kw_7_loop_missing.wav"); }), loopCleared },
        { "not an audio file", withBuffer ([] (juce::XmlElement& b) { b.setAttribute ("filename", "kw_7_loop_text.wav"); }), loopCleared },
    };
    for (const auto& c : cases)
    {
        StateRig rig;
        rig.recordFreeLoop (2);
        rig.set ("fb", 0.75f);
        rig.looper.editorScale = 1.5f;
        ChangeCounter changes;
        rig.transport().addChangeListener (&changes);

        rig.restore (c.data);
        ASSERT_TRUE (deliverPostedMessages());
        rig.transport().removeChangeListener (&changes);

        EXPECT_GE (changes.count, 1) << c.what;
        EXPECT_EQ (rig.history().isEmpty(), c.outcome == loopCleared) << c.what;
        EXPECT_FLOAT_EQ (rig.get ("fb"), c.outcome == nothingRestored ? 0.75f : 0.5f) << c.what;
        EXPECT_EQ (rig.looper.editorScale, c.outcome == nothingRestored ? 1.5f : 1.3f) << c.what;
    }
    EXPECT_TRUE (folder.getChildFile ("kw_7_loop_text.wav").existsAsFile());
}

TEST (PluginState, anEmptyLoopSavesNoBufferAndWritesNoFile)
{
    StateRig rig;
    const auto before = sideFiles().size();
    const auto xml = decodeState (rig.save());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("buffer"), nullptr);
    EXPECT_EQ (sideFiles().size(), before);
    EXPECT_TRUE (xml->hasAttribute ("resize_pct"));
}

TEST (PluginState, theRestoredEditorScaleIsFiniteAndInsideTheEditorsRange)
{
    // The editor's own limits: 491 to 2200 pixels wide.
    const float smallest = 491.0f / 733.3333f, largest = 2200.0f / 733.3333f;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double stored;
        float scale;
    } cases[] {
        { 1.3, 1.3f }, { 2.0, 2.0f }, { 3.0, 3.0f }, { 4.0, largest }, { 1.0e-3, smallest }, { 100.0, largest },
        { 0.0, 1.3f }, { -2.0, 1.3f }, { nan, 1.3f }, { inf, 1.3f }, { -inf, 1.3f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Looper::restoredEditorScale (c.stored), c.scale, 1.0e-6f) << c.stored;

    // Through a state: absent gives 1.3, NaN gives 1.3, huge gives the largest.
    StateRig rig;
    auto xml = decodeState (rig.save());
    for (const auto& [text, scale] : { std::pair<const char*, float> { nullptr, 1.3f }, { "nan", 1.3f }, { "1e300", largest }, { "0.9", 0.9f } })
    {
        if (text == nullptr)
            xml->removeAttribute ("resize_pct");
        else
            xml->setAttribute ("resize_pct", text);
        rig.looper.editorScale = 2.5f;
        rig.restore (encodeState (*xml));
        EXPECT_NEAR (rig.looper.editorScale, scale, 1.0e-6f) << (text == nullptr ? "absent" : text);
    }
}

TEST (PluginState, hostileStateTextIsRefusedBeforeParsingAndChangesNothing)
{
    const std::string deep = "<Parameters>" + juce::String::repeatedString ("<a>", 100000).toStdString()
                           + juce::String::repeatedString ("</a>", 100000).toStdString() + "</Parameters>";
    const std::string fbHalf = R"(<Parameters resize_pct="2.0"><PARAM id="fb" value="0.5"/>)";
    const std::string huge = fbHalf + "<PARAM id=\"x\" value=\"" + std::string (SavedStateCheck::maxStateBytes, '1') + "\"/></Parameters>";
    const struct
    {
        const char* what;
        std::string text;
        bool restores;
    } cases[] {
        { "our own form, with the XML declaration", R"(<?xml version="1.0" encoding="UTF-8"?>)" + fbHalf + "</Parameters>", true },
        { "without a declaration, with a character reference", fbHalf + "<X note=\"a&#10;b&#x41;\"/></Parameters>", true },
        { "nesting 100,000 deep", deep, false },
        { "nesting one level too deep", "<Parameters>" + juce::String::repeatedString ("<a>", SavedStateCheck::maxDepth).toStdString()
                                              + juce::String::repeatedString ("</a>", SavedStateCheck::maxDepth).toStdString() + "</Parameters>", false },
        { "a processing instruction followed by text", "<Parameters><?a?>b</Parameters>", false },
        { "a processing instruction later on", fbHalf + "<?xml version=\"1.0\"?></Parameters>", false },
        { "invalid UTF-8 at the end", "<P>\xFF", false },
        { "invalid UTF-8 in a value", fbHalf + "<X a=\"\xC0\xAF\"/></Parameters>", false },
        { "a surrogate in UTF-8", fbHalf + "<X a=\"\xED\xA0\x80\"/></Parameters>", false },
        { "a zero byte", fbHalf + std::string (1, '\0') + "</Parameters>", false },
        { "a comment", fbHalf + "<!-- hi --></Parameters>", false },
        { "a document type", "<!DOCTYPE Parameters>" + fbHalf + "</Parameters>", false },
        { "a character reference beyond Unicode", fbHalf + "<X a=\"&#x110000;\"/></Parameters>", false },
        { "a character reference with endless digits", fbHalf + "<X a=\"&#99999999999999999999;\"/></Parameters>", false },
        { "a state beyond the size bound", huge, false },
        { "an unclosed tag", fbHalf + "<X a=\"1\"", false },
        { "an attribute named twice", fbHalf + R"(<X id="fb" value="0.5" value="nan"/></Parameters>)", false },
    };
    for (const auto& c : cases)
    {
        StateRig rig;
        rig.recordFreeLoop (2);
        rig.set ("fb", 0.75f);
        rig.looper.editorScale = 1.5f;
        const auto loop = rig.history().copyCurrentLayer();
        CapturingLogger log;

        rig.restore (encodeText (c.text));

        EXPECT_EQ (log.countOf (Looper::badStateLine), c.restores ? 0 : 1) << c.what;
        EXPECT_FLOAT_EQ (rig.get ("fb"), c.restores ? 0.5f : 0.75f) << c.what;
        EXPECT_EQ (rig.looper.editorScale, c.restores ? 2.0f : 1.5f) << c.what;
        EXPECT_TRUE (sameLoop (rig.history().copyCurrentLayer(), loop)) << c.what;
    }
}

TEST (PluginState, everyValueTheRestoreCanApplyIsFiniteWhateverItsElement)
{
    const struct
    {
        const char* what;
        const char* children;
    } cases[] {
        { "a PARAM", R"(<PARAM id="fb" value="nan"/>)" },
        { "another element", R"(<X id="fb" value="nan"/>)" },
        { "another element before the PARAM", R"(<X id="fb" value="inf"/><PARAM id="fb" value="0.5"/>)" },
        { "a value beyond a float", R"(<X id="fb" value="1e39"/>)" },
        { "a negative infinity", R"(<Y id="fb" value="-inf"/>)" },
    };
    for (const auto& c : cases)
    {
        StateRig rig;
        rig.set ("fb", 0.75f);
        rig.restore (encodeText (std::string ("<Parameters>") + c.children + "</Parameters>"));
        const float fb = rig.get ("fb");
        EXPECT_TRUE (std::isfinite (fb)) << c.what;
        EXPECT_TRUE (fb == 0.75f || fb == 0.5f) << c.what << ": " << fb;

        // The tree the next save writes holds no value that is not a finite number.
        const auto xml = decodeState (rig.save());
        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value"))
                EXPECT_TRUE (std::isfinite ((float) child->getDoubleAttribute ("value"))) << c.what << ": " << child->toString();
    }
}

TEST (PluginState, aStateWithTwoBufferChildrenRestoresTheLastAndSavesOnlyTheCurrentLoop)
{
    StateRig first, second;
    first.recordFreeLoop (3);
    second.recordFreeLoop (5);
    const auto firstName = decodeState (first.save())->getChildByName ("buffer")->getStringAttribute ("filename");
    const auto secondState = decodeState (second.save());
    const auto secondName = secondState->getChildByName ("buffer")->getStringAttribute ("filename");
    ASSERT_NE (firstName, secondName);

    juce::XmlElement xml (*secondState);
    xml.removeChildElement (xml.getChildByName ("buffer"), true);
    xml.createNewChildElement ("buffer")->setAttribute ("filename", firstName);
    xml.createNewChildElement ("buffer")->setAttribute ("filename", secondName);

    StateRig rig;
    rig.restore (encodeState (xml));
    EXPECT_TRUE (sameLoop (rig.history().copyCurrentLayer(), second.history().copyCurrentLayer()));

    const auto saved = decodeState (rig.save());
    int buffers = 0;
    for (auto* b : saved->getChildWithTagNameIterator ("buffer"))
    {
        ++buffers;
        EXPECT_EQ (b, saved->getChildElement (saved->getNumChildElements() - 1));
        StateRig again;
        again.restore (encodeState (*saved));
        EXPECT_TRUE (sameLoop (again.history().copyCurrentLayer(), second.history().copyCurrentLayer()));
    }
    EXPECT_EQ (buffers, 1);
}

// A loop the musician saved is there when the project opens, or the musician is told which
// file is missing: in the log and in the editor's notice, never a silent empty looper.
TEST (PluginState, aLoopThatCannotBeRestoredIsNamedInTheLogAndTheNotice)
{
    const ScopedConfigFolder ownFolder;
    StateRig source;
    source.recordFreeLoop (4);
    const auto saved = source.save();
    const auto xml = decodeState (saved);
    const juce::File side (xml->getChildByName ("buffer")->getStringAttribute ("filename"));
    const auto name = side.getFileName();
    const auto folder = LoopSavesFolder::getFolder();

    const struct
    {
        const char* what;
        std::function<juce::MemoryBlock()> prepare;
        juce::String text;
    } cases[] {
        { "the side file was deleted", [&] { side.moveFileTo (side.withFileExtension ("bak")); return saved; },
          Looper::loopNotFoundText + name },
        { "the side file is damaged", [&] { side.replaceWithText ("RIFF and nothing else"); return saved; },
          Looper::loopUnreadableText + name },
        { "the name leads out of the folder", [&] {
              juce::XmlElement edited (*xml);
              edited.getChildByName ("buffer")->setAttribute ("filename", "../kw_7_loop_elsewhere.wav");
              return encodeState (edited); },
          juce::String (Looper::loopNotFoundText) + "kw_7_loop_elsewhere.wav" },
        { "the name holds a line break", [&] {
              juce::XmlElement edited (*xml);
              edited.getChildByName ("buffer")->setAttribute ("filename", folder.getFullPathName() + "/kw_7\nloop.wav");
              return encodeState (edited); },
          juce::String (Looper::loopNotFoundText) + "kw_7?loop.wav" },
        { "no name at all", [&] {
              juce::XmlElement edited (*xml);
              edited.getChildByName ("buffer")->removeAttribute ("filename");
              return encodeState (edited); },
          Looper::loopUnnamedText },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        side.withFileExtension ("bak").moveFileTo (side);
        const auto state = c.prepare();
        StateRig rig;
        CapturingLogger log;
        rig.restore (state);

        EXPECT_TRUE (rig.history().isEmpty());
        EXPECT_EQ (log.countOf (c.text), 1) << log.lines().joinIntoString ("\n");
        EXPECT_EQ (rig.looper.loopNotice.getText(), c.text);

        // A later restore that brings its loop back takes the notice away.
        ASSERT_TRUE (source.history().writeLoopFile (side, nullptr));
        rig.restore (saved);
        EXPECT_FALSE (rig.history().isEmpty());
        EXPECT_TRUE (rig.looper.loopNotice.getText().isEmpty());
    }
}

// The saves folder cannot be made (a plain file stands in its way): the state leaves the loop
// out, and the save says so to its caller, the log and the editor, naming the folder. Once the
// folder can be made again the next save is whole and the notice goes.
TEST (PluginState, aLoopThatCannotBeWrittenFailsTheSaveAndSaysWhy)
{
    const ScopedConfigFolder ownFolder;
    const auto blocker = LoopSavesFolder::getFolder().getParentDirectory();
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    StateRig rig;
    rig.recordFreeLoop (4);
    CapturingLogger log;
    juce::MemoryBlock state;
    EXPECT_FALSE (rig.looper.saveState (state));

    const auto xml = decodeState (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("buffer"), nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "fb"), nullptr) << "the parameters are still saved";
    juce::StringArray lines;
    for (const auto& line : log.lines())
        if (line.startsWith (Looper::loopNotSavedText))
            lines.add (line);
    ASSERT_EQ (lines.size(), 1) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (lines[0].contains (LoopSavesFolder::getFolder().getFullPathName())) << lines[0];
    // The notice tells the musician that the project lacks the loop, and why, in the writer's words.
    const auto whyNot = lines[0].fromFirstOccurrenceOf (Looper::loopNotSavedText, false, false);
    EXPECT_EQ (rig.looper.loopNotice.getText(), Looper::loopNotInProjectNotice (whyNot));
    EXPECT_TRUE (rig.looper.loopNotice.getText().startsWith ("The loop is NOT in the saved project: the saves folder "));

    ASSERT_TRUE (blocker.deleteFile());
    juce::MemoryBlock again;
    EXPECT_TRUE (rig.looper.saveState (again));
    EXPECT_NE (decodeState (again)->getChildByName ("buffer"), nullptr);
    EXPECT_TRUE (rig.looper.loopNotice.getText().isEmpty());
}

// A host may save on a thread of its own. The notice of a save that left the loop out is then
// written there while the message thread reads it (an editor opening, a change message): each
// reader sees a whole text, the open view shows it, and a later whole save on that thread
// takes it away again.
TEST (PluginStateThreads, aSaveOnTheHostsOwnThreadIsShownByTheNoticeView)
{
    const ScopedConfigFolder ownFolder;
    const auto blocker = LoopSavesFolder::getFolder().getParentDirectory();
    StateRig rig;
    rig.recordFreeLoop (4);
    LoopNoticeView view (rig.looper.loopNotice);
    ASSERT_FALSE (view.isVisible());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    constexpr int saves = 50;
    std::atomic<int> failed { 0 };
    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < saves; ++i)
        {
            juce::MemoryBlock state;
            failed += rig.looper.saveState (state) ? 0 : 1;
            // Cleared between saves, as a whole save clears it: the notice comes and goes
            // under the reader's feet.
            if (i % 2 == 0)
                rig.looper.loopNotice.clear (LoopNotice::Kind::save);
        }
        done = true;
    });
    const auto whole = [] (const juce::String& text) {
        return text.isEmpty() || (text.startsWith (Looper::loopNotInProjectText) && text.endsWith (Looper::loopNotInProjectAdvice));
    };
    int torn = 0;
    while (! done)
    {
        view.refresh();
        torn += whole (view.getText()) ? 0 : 1;
        pumpMessages (1);
    }
    host.join();
    EXPECT_EQ (failed.load(), saves);
    EXPECT_EQ (torn, 0);
    EXPECT_TRUE (waitUntil ([&] { return view.isVisible(); }));
    EXPECT_EQ (view.getKind(), LoopNotice::Kind::save);
    EXPECT_TRUE (view.getText().startsWith (Looper::loopNotInProjectText)) << view.getText();

    ASSERT_TRUE (blocker.deleteFile());
    bool kept = false;
    std::thread ([&] {
        juce::MemoryBlock state;
        kept = rig.looper.saveState (state);
    }).join();
    EXPECT_TRUE (kept);
    EXPECT_TRUE (waitUntil ([&] { return ! view.isVisible(); }));
}
