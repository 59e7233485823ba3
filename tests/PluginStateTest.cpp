// The plug-in state: parameters, editor scale and the loop's side file, saved from a real
// processor that recorded a loop block by block and restored into fresh processors.
#include <gtest/gtest.h>

#include "engine/LoopSavesFolder.h"
#include "processor/Looper.h"
#include "support/LooperRig.h"
#include "support/TestHelpers.h"
#include "support/TestSignals.h"

#include <sys/stat.h>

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

std::unique_ptr<juce::XmlElement> decode (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

juce::MemoryBlock encode (const juce::XmlElement& xml)
{
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

testing::AssertionResult sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return testing::AssertionFailure() << a.getNumChannels() << " x " << a.getNumSamples() << " vs " << b.getNumChannels() << " x " << b.getNumSamples();
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << a.getSample (c, i) << " vs " << b.getSample (c, i);
    return testing::AssertionSuccess();
}

/** Starts playback from the loop start and checks that every block is input + loop. */
testing::AssertionResult playsLoopFromItsStart (StateRig& rig, const juce::AudioBuffer<float>& loop, int blocks)
{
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
    const auto xml = decode (state);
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
        EXPECT_TRUE (sameAudio (restored.history().copyCurrentLayer(), loop));
        EXPECT_FLOAT_EQ (restored.get ("fb"), 0.25f);
        EXPECT_EQ (restored.looper.editorScale, 1.7f);
        EXPECT_TRUE (playsLoopFromItsStart (restored, loop, 45)) << "round " << round;

        restored.transport().togglePlay (true); // stop
        restored.restore (state);
        EXPECT_TRUE (sameAudio (restored.history().copyCurrentLayer(), loop));
        EXPECT_EQ (restored.history().undoRedo.getUndoCount(), 0);
        EXPECT_EQ (restored.history().undoRedo.getRedoCount(), 0);
    }
    EXPECT_TRUE (side.existsAsFile());
}

TEST (PluginState, sideFilesAreNamedPerInstanceReusedForAnUnchangedLoopAndBoundedPerInstance)
{
    StateRig a, b;
    a.recordFreeLoop (4);
    b.recordFreeLoop (4);
    // The same input gives both the same loop; their states still name different files.
    ASSERT_TRUE (sameAudio (a.history().copyCurrentLayer(), b.history().copyCurrentLayer()));

    const auto nameOf = [] (StateRig& rig) { return decode (rig.save())->getChildByName ("buffer")->getStringAttribute ("filename"); };
    const auto a1 = nameOf (a);
    const auto b1 = nameOf (b);
    EXPECT_NE (a1, b1);
    EXPECT_NE (tagOf (a1), tagOf (b1));

    // An unchanged loop saved again (a host autosave) reuses its file.
    const auto filesBefore = sideFiles().size();
    EXPECT_EQ (nameOf (a), a1);
    EXPECT_EQ (sideFiles().size(), filesBefore);

    // A loop that changes between saves: every save names a new file, but one instance keeps
    // only its newest ones, and never touches another instance's.
    juce::StringArray names;
    for (int k = 1; k <= 3 * LoopSavesFolder::filesKeptPerHistory; ++k)
    {
        juce::AudioBuffer<float> loop (2, 1000);
        loop.clear();
        loop.setSample (0, 0, (float) k);
        a.history().replaceHistory (std::move (loop), 48000.0);
        names.add (nameOf (a));
        EXPECT_TRUE (juce::File (names[names.size() - 1]).existsAsFile());
        EXPECT_LE (sideFiles ("kw_7_loop_" + tagOf (a1) + "_*").size(), LoopSavesFolder::filesKeptPerHistory);
    }
    names.removeDuplicates (false);
    EXPECT_EQ (names.size(), 3 * LoopSavesFolder::filesKeptPerHistory);
    EXPECT_TRUE (juce::File (b1).existsAsFile());
    for (int i = names.size() - LoopSavesFolder::filesKeptPerHistory; i < names.size(); ++i)
        EXPECT_TRUE (juce::File (names[i]).existsAsFile()) << names[i];
}

TEST (PluginState, aSavedNameIsOnlyEverReadInsideTheSavesFolderAndNothingIsDeleted)
{
    StateRig source;
    source.recordFreeLoop (4);
    const auto loop = source.history().copyCurrentLayer();
    auto xml = decode (source.save());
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
        { folder.getFullPathName() + "/./kw_7_loop2.wav", false },
        { "kw_7_loop_link.wav", false },
        { "kw_7_loop_fifo.wav", false },
        { "kw_7_loop_dir.wav", false },
        { "kw_7_loop.txt", false },
        { "kw_7_loop-2.wav", false },
        { "kw_7_loop2.WAV", false },
        { "..\\elsewhere\\kw_7_loop.wav", false },
        { "/etc/passwd", false },
        { "~/kw_7_loop2.wav", false },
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
        rig.restore (encode (*xml));
        if (c.loads)
            EXPECT_TRUE (sameAudio (rig.history().copyCurrentLayer(), loop)) << c.name;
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
    const auto parametersOnly = decode (source.save()); // no loop: no "buffer" child
    ASSERT_EQ (parametersOnly->getChildByName ("buffer"), nullptr);

    auto withBuffer = [&] (std::function<void (juce::XmlElement&)> edit) {
        juce::XmlElement xml (*parametersOnly);
        edit (*xml.createNewChildElement ("buffer"));
        return encode (xml);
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
        { "wrong root", encode (foreign), nothingRestored },
        { "no buffer child", encode (*parametersOnly), loopKept },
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
        pumpMessages (20);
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
    const auto xml = decode (rig.save());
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
    auto xml = decode (rig.save());
    for (const auto& [text, scale] : { std::pair<const char*, float> { nullptr, 1.3f }, { "nan", 1.3f }, { "1e300", largest }, { "0.9", 0.9f } })
    {
        if (text == nullptr)
            xml->removeAttribute ("resize_pct");
        else
            xml->setAttribute ("resize_pct", text);
        rig.looper.editorScale = 2.5f;
        rig.restore (encode (*xml));
        EXPECT_NEAR (rig.looper.editorScale, scale, 1.0e-6f) << (text == nullptr ? "absent" : text);
    }
}
