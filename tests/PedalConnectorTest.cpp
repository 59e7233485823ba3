// Finding, opening, greeting and closing the pedal's ports, on fake devices (and on the ALSA
// sequencer where there is one).
#include <gtest/gtest.h>

#include "PedalRig.h"
#include "pedal/JuceMidiDeviceAccess.h"
#include "support/CapturingLogger.h"
#include "support/TestHelpers.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The greeting each newly opened pedal output is expected to receive twice.
const juce::String hello = "F0 1E 00 01 F7";

/** Writes every call into a shared journal; opens pedal inputs when asked to. */
struct JournalListener : HardwareConnector::Listener, MidiDeviceAccess::InputCallback
{
    // name prefixes every journal entry; without an opener the listener only records calls and
    // never opens an input.
    JournalListener (juce::String n, juce::StringArray& j, FakeMidiDeviceAccess* opener = nullptr) : name (std::move (n)), journal (j), fake (opener) {}

    void devicesRescanned() override { journal.add (name + " rescanned"); }
    void pedalOutputChanged (MidiDeviceAccess::Output* o) override { journal.add (name + " output " + (o != nullptr ? o->getIdentifier() : "null")); }
    // Records whether another listener already filled input, then, when it has an opener, opens a
    // fresh input into the same pointer, replacing what was there.
    void createPedalInput (std::unique_ptr<MidiDeviceAccess::Input>& input, const juce::String& id) override
    {
        journal.add (name + " create " + id + (input != nullptr ? " (already open)" : ""));
        if (fake != nullptr)
            input = fake->openInput (id, this);
    }
    // Incoming messages are ignored; these tests check only connector calls.
    void handleIncomingMidiMessage (MidiDeviceAccess::Input*, const juce::MidiMessage&) override {}

    juce::String name;
    juce::StringArray& journal;
    FakeMidiDeviceAccess* fake;
};

/** The connector alone, with listeners of the test's own. */
struct BareConnector
{
    // There is no PedalRig here, so nothing besides the test's own listeners reacts, and rescans
    // happen only when the test calls timerCallback.
    FakeMidiDeviceAccess fake;
    // Shared instance of the connector; listeners added to it stay until removed, so each test
    // removes its own.
    juce::SharedResourcePointer<HardwareConnector> connector;
    juce::StringArray journal;
};

// Gives the identifiers in vector order, so comparisons also check which port sits at which index.
juce::StringArray identifiersOf (const std::vector<std::unique_ptr<MidiDeviceAccess::Input>>& ports)
{
    juce::StringArray ids;
    for (const auto& p : ports)
        ids.add (p->getIdentifier());
    return ids;
}

juce::StringArray identifiersOf (const std::vector<std::unique_ptr<MidiDeviceAccess::Output>>& ports)
{
    juce::StringArray ids;
    for (const auto& p : ports)
        ids.add (p->getIdentifier());
    return ids;
}
} // namespace

// A pedal port holds the word with exactly that capitalisation anywhere in its name; other
// capitalisations, a split word and the empty name do not count.
TEST (HardwareConnector, aPedalPortHasTheWordWithExactlyThatCapitalisation)
{
    struct Case
    {
        const char* name;
        bool pedal;
    };
    const Case cases[] = { { "Kettlewisp", true }, { "Kettlewisp Looper MIDI 1", true }, { "USB Kettlewisp", true },
                           { "MyKettlewispPedal 20:0", true }, { "kettlewisp", false }, { "KETTLEWISP", false },
                           { "Kettle wisp", false }, { "Midi Through Port-0", false }, { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ (HardwareConnector::isPedalPort (c.name), c.pedal) << c.name;

    // Only the pedal's ports are opened, and only once an input of it is open.
    PedalRig rig;
    // A non-pedal device and a wrongly capitalised one are plugged beside the real pedal, and
    // neither may be opened.
    const auto other = rig.fake.plugPedal ("Some Synth");
    const auto lower = rig.fake.plugPedal ("kettlewisp pedal");
    const auto pedal = rig.plugAndFind ("USB Kettlewisp Pedal");
    EXPECT_EQ (identifiersOf (rig.connector->pedalInputs), juce::StringArray (pedal.input));
    EXPECT_EQ (identifiersOf (rig.connector->pedalOutputs), juce::StringArray (pedal.output));
    for (const auto& id : { other.input, other.output, lower.input, lower.output })
        EXPECT_EQ (rig.fake.openCount (id), 0) << id;
}

// Three ticks with only a pedal output present must not open it, because outputs are opened only
// once an input of the pedal is open.
TEST (HardwareConnector, anOutputIsNeverOpenedWithoutAnInputAndEveryNewOutputIsGreetedTwice)
{
    PedalRig rig;
    const auto output = rig.fake.addOutput ("Kettlewisp Pedal");
    for (int i = 0; i < 3; ++i)
        rig.tick();
    EXPECT_EQ (rig.fake.openCount (output), 0);

    // One tick after the input appears opens the input, creates one empty slot map for it and
    // opens the output.
    const auto input = rig.fake.addInput ("Kettlewisp Pedal");
    rig.tick();
    EXPECT_EQ (identifiersOf (rig.connector->pedalInputs), juce::StringArray (input));
    ASSERT_EQ (rig.connector->slotMaps.size(), 1u);
    EXPECT_TRUE (rig.connector->slotMaps[0].empty());
    EXPECT_EQ (identifiersOf (rig.connector->pedalOutputs), juce::StringArray (output));
    EXPECT_EQ (rig.sent ({ input, output }), lines ({ hello, hello })) << "once by the connector, once by the pedal output";

    // Further ticks change nothing and send nothing.
    rig.tick();
    rig.tick();
    EXPECT_EQ (rig.sent ({ input, output }).size(), 2);
    EXPECT_EQ (rig.fake.openCount (input), 1);
    EXPECT_EQ (rig.fake.openCount (output), 1);
}

TEST (HardwareConnector, unpluggingTheMiddleOfThreePedalsKeepsSlotMapsWithTheirPorts)
{
    PedalRig rig;
    rig.addLooper (1);
    const auto a = rig.fake.plugPedal ("Kettlewisp A");
    const auto b = rig.fake.plugPedal ("Kettlewisp B");
    const auto c = rig.fake.plugPedal ("Kettlewisp C");
    rig.tick();
    ASSERT_EQ (rig.connector->pedalInputs.size(), 3u);
    ASSERT_EQ (rig.connector->pedalOutputs.size(), 3u);

    // Each pedal shows looper 1's loop state in a slot of its own.
    rig.showLoopState (a, 10, 1);
    rig.showLoopState (b, 20, 1);
    rig.showLoopState (c, 30, 1);

    // Unplugging B removes it from both port vectors and drops its slot map, keeping A and C in
    // their relative order with their maps.
    rig.fake.unplugPedal (b);
    rig.tick();
    EXPECT_EQ (identifiersOf (rig.connector->pedalInputs), lines ({ a.input, c.input }));
    EXPECT_EQ (identifiersOf (rig.connector->pedalOutputs), lines ({ a.output, c.output }));
    ASSERT_EQ (rig.connector->slotMaps.size(), 2u);
    EXPECT_EQ (rig.connector->slotMaps[0].at ({ 1, SlotKind::LoopState }), 10);
    EXPECT_EQ (rig.connector->slotMaps[1].at ({ 1, SlotKind::LoopState }), 30);
    // findPedalIndex reports the position in pedalInputs, so C's input now answers 1.
    EXPECT_EQ (rig.connector->findPedalIndex (rig.connector->pedalInputs[1].get()), 1);
    EXPECT_FALSE (rig.fake.isOpen (b.input));
    EXPECT_FALSE (rig.fake.isOpen (b.output));

    // Pedal C, now index 1, still gets its own slot.
    rig.fake.clearSent();
    // Only what is sent after this call is captured.
    rig.output->sendLoopState (rig.controller (0), -1);
    // The expected bytes for A and C differ, so each pedal still receives a message of its own
    // after C moved down an index.
    EXPECT_EQ (rig.sent (a), juce::StringArray ("F0 1E 01 0A 04 F7"));
    EXPECT_EQ (rig.sent (c), juce::StringArray ("F0 1E 01 1E 04 F7"));
}

TEST (HardwareConnector, unpluggingAndReplugging)
{
    PedalRig rig;
    rig.addLooper (1);
    auto pedal = rig.plugAndFind();
    rig.showLoopState (pedal, 3, 1);
    // Precondition for the check after unplugging, which expects draining to stop.
    ASSERT_TRUE (rig.input->isDraining());

    juce::StringArray journal;
    JournalListener indicator ("indicator", journal);
    rig.connector->addListener (&indicator);

    // Removing the only pedal empties the inputs, slot maps and outputs; listeners hear of the
    // rescan and then of a null output.
    rig.fake.unplugPedal (pedal);
    rig.tick();
    EXPECT_TRUE (rig.connector->pedalInputs.empty());
    EXPECT_TRUE (rig.connector->slotMaps.empty());
    EXPECT_TRUE (rig.connector->pedalOutputs.empty());
    EXPECT_EQ (journal, lines ({ "indicator rescanned", "indicator output null" }));
    EXPECT_FALSE (rig.input->isDraining());

    // Plugged again: an empty slot map and two greetings; nothing shown until it asks again.
    rig.fake.clearSent();
    // A replugged pedal starts with an empty map, so sendLoopState sends it nothing; its two
    // messages are the greetings alone.
    pedal = rig.plugAndFind();
    ASSERT_EQ (rig.connector->slotMaps.size(), 1u);
    EXPECT_TRUE (rig.connector->slotMaps[0].empty());
    EXPECT_EQ (rig.sent (pedal), lines ({ hello, hello }));
    rig.output->sendLoopState (rig.controller (0), -1);
    EXPECT_EQ (rig.sent (pedal).size(), 2);
    rig.connector->removeListener (&indicator);
}

TEST (HardwareConnector, aPortThatFailsToOpenIsRetriedAtTheNextRescan)
{
    PedalRig rig;
    const auto pedal = rig.fake.plugPedal();
    // The input's first open fails, and the output's first two opens fail.
    rig.fake.failOpens (pedal.input, 1);
    rig.fake.failOpens (pedal.output, 2);

    juce::StringArray journal;
    JournalListener indicator ("indicator", journal);
    rig.connector->addListener (&indicator);

    rig.tick(); // the input fails: nothing recorded, so no output either
    EXPECT_TRUE (rig.connector->pedalInputs.empty());
    EXPECT_EQ (rig.fake.openCount (pedal.output), 0);

    rig.tick(); // the input opens; the output fails: not recorded, not greeted, nobody told
    EXPECT_EQ (rig.connector->pedalInputs.size(), 1u);
    EXPECT_TRUE (rig.connector->pedalOutputs.empty());
    EXPECT_TRUE (rig.sent (pedal).isEmpty());
    EXPECT_FALSE (journal.contains ("indicator output " + pedal.output));

    rig.tick(); // fails again
    EXPECT_TRUE (rig.connector->pedalOutputs.empty());

    rig.tick();
    EXPECT_EQ (identifiersOf (rig.connector->pedalOutputs), juce::StringArray (pedal.output));
    EXPECT_EQ (rig.sent (pedal), lines ({ hello, hello }));
    // openCount counts failed attempts too: 1 failed and 1 successful opening of the input make 2,
    // and 2 failed and 1 successful opening of the output make 3.
    EXPECT_EQ (rig.fake.openCount (pedal.input), 2);
    EXPECT_EQ (rig.fake.openCount (pedal.output), 3);
    rig.connector->removeListener (&indicator);
}

// Listeners are called from the last added to the first added.
TEST (HardwareConnector, listenersAreCalledMostRecentlyAddedFirst)
{
    BareConnector bare;
    JournalListener first ("first", bare.journal, &bare.fake);
    JournalListener second ("second", bare.journal);
    JournalListener third ("third", bare.journal, &bare.fake);
    bare.connector->addListener (&first);
    bare.connector->addListener (&second);
    bare.connector->addListener (&third);
    // Adding first again leaves one entry, so each call reaches it only once.
    bare.connector->addListener (&first); // already there: not added again

    const auto pedal = bare.fake.plugPedal();
    // A single rescan run by hand, with no timer involved.
    bare.connector->timerCallback();
    // The last one asked opens the input when nobody did before; a later listener may replace it.
    EXPECT_EQ (bare.journal, lines ({ "third create " + pedal.input, "second create " + pedal.input + " (already open)",
                                                  "first create " + pedal.input + " (already open)", "third rescanned", "second rescanned",
                                                  "first rescanned", "third output " + pedal.output, "second output " + pedal.output,
                                                  "first output " + pedal.output }));
    // third opened the input and first opened it again over it, so two opens, yet the connector
    // keeps one input.
    EXPECT_EQ (bare.fake.openCount (pedal.input), 2);
    EXPECT_EQ (bare.connector->pedalInputs.size(), 1u);
    EXPECT_EQ (bare.fake.sentTo (pedal.output).size(), 1u) << "the connector's own greeting only";

    for (auto* l : { &first, &second, &third })
        bare.connector->removeListener (l);
}

TEST (HardwareConnector, aNewPedalOpensItsInputThenItsOutputWhichTheIndicatorHearsOfBeforeTheSecondGreeting)
{
    // The pedal output registers inside the pedal input's constructor, before the input; an
    // indicator registers later (with the editor), so it is called first.
    PedalRig rig;
    // Records how many inputs are open when the rescan is announced, and how many greetings the
    // output has had when it is announced.
    struct Indicator : HardwareConnector::Listener
    {
        Indicator (PedalRig& r, juce::StringArray& j) : rig (r), journal (j) {}
        void devicesRescanned() override { journal.add ("rescanned, inputs open: " + juce::String ((int) rig.connector->pedalInputs.size())); }
        void pedalOutputChanged (MidiDeviceAccess::Output* o) override
        {
            if (o != nullptr)
                journal.add ("output, greetings so far: " + juce::String ((int) rig.fake.sentTo (o->getIdentifier()).size()));
        }
        PedalRig& rig;
        juce::StringArray& journal;
    };
    juce::StringArray journal;
    Indicator indicator (rig, journal);
    rig.connector->addListener (&indicator);

    const auto pedal = rig.fake.plugPedal();
    rig.tick();
    // The input is already open at the rescan, and the output is announced after one greeting and
    // before the second.
    EXPECT_EQ (journal, lines ({ "rescanned, inputs open: 1", "output, greetings so far: 1" }));
    EXPECT_EQ (rig.sent (pedal), lines ({ hello, hello }));
    EXPECT_TRUE (rig.input->isDraining());
    rig.connector->removeListener (&indicator);
}

TEST (HardwareConnector, aRenamedPortIsStillKnownByItsIdentifier)
{
    PedalRig rig;
    const auto pedal = rig.plugAndFind();
    // A slot entry is set by hand so the map can be checked for surviving the rename.
    rig.connector->slotMaps[0][{ 2, SlotKind::Mute }] = 7;

    // An open port that changes its name keeps its place and its map.
    rig.fake.rename (pedal.input, "Renamed Device");
    rig.tick();
    ASSERT_EQ (identifiersOf (rig.connector->pedalInputs), juce::StringArray (pedal.input));
    EXPECT_EQ (rig.connector->slotMaps[0].at ({ 2, SlotKind::Mute }), 7);

    // A device whose new name holds the word is found at the next rescan.
    const auto other = rig.fake.plugPedal ("Generic MIDI");
    rig.tick();
    EXPECT_EQ (rig.connector->pedalInputs.size(), 1u);
    rig.fake.rename (other.input, "Kettlewisp Second");
    rig.fake.rename (other.output, "Kettlewisp Second");
    rig.tick();
    EXPECT_EQ (identifiersOf (rig.connector->pedalInputs), lines ({ pedal.input, other.input }));
    EXPECT_EQ (identifiersOf (rig.connector->pedalOutputs), lines ({ pedal.output, other.output }));
}

TEST (HardwareConnector, withoutASequencerTheFrameworkDevicesStayQuietOnEveryPoll)
{
    // The check can only run where the sequencer is missing.
    if (JuceMidiDeviceAccess::sequencerIsUsable())
        GTEST_SKIP() << "this machine has an ALSA sequencer: the quiet path for its absence cannot be shown here";

    // ALSA prints an error on stderr for every failed open of the sequencer, and the framework
    // opens it for every device list. stderr goes to a file for the polls.
    const auto file = juce::File::createTempFile (".stderr");
    // Pending stderr output is flushed first so it reaches the real stderr rather than the file.
    fflush (stderr);
    // The real stderr is kept so it can be restored after the polls.
    const int saved = dup (STDERR_FILENO);
    const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (fd, 0);
    dup2 (fd, STDERR_FILENO);

    CapturingLogger log;
    // Twenty polls of both lists must all find nothing.
    int devicesSeen = 0;
    {
        JuceMidiDeviceAccess devices;
        for (int poll = 0; poll < 20; ++poll)
            devicesSeen += devices.getAvailableInputs().size() + devices.getAvailableOutputs().size();
        // Opening any identifier fails and returns null when there is no sequencer.
        EXPECT_EQ (devices.openInput ("20-0", nullptr), nullptr);
        EXPECT_EQ (devices.openOutput ("20-0"), nullptr);
    }

    // Flushed before restoring, so anything written during the polls lands in the file.
    fflush (stderr);
    dup2 (saved, STDERR_FILENO);
    close (saved);
    close (fd);

    EXPECT_EQ (devicesSeen, 0);
    EXPECT_EQ (file.loadFileAsString(), "") << "nothing on stderr";
    // The missing sequencer is logged once across all twenty polls and both opens.
    EXPECT_EQ (log.countOf (JuceMidiDeviceAccess::noSequencerLine), 1) << "logged once, not every poll";
    file.deleteFile();
}

TEST (HardwareConnector, theRealSequencerPathEndToEnd)
{
    if (! JuceMidiDeviceAccess::sequencerIsUsable())
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing or not usable): the framework's MIDI path "
                        "with virtual ports named like the pedal cannot run";

    // Virtual ports that stand in for the pedal: what it sends comes out of a port we read as
    // an input, and what we send it arrives on a port we see as an output.
    struct Receiver : juce::MidiInputCallback
    {
        // Received messages are stored under the lock because the callback runs on the framework's
        // MIDI thread while the test reads from its own.
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            const juce::ScopedLock sl (lock);
            const auto* raw = m.getRawData();
            received.add (FakeMidiDeviceAccess::hex ({ raw, raw + m.getRawDataSize() }));
        }
        // Returns a copy taken under the lock, so the test never reads the list while it is
        // changing.
        juce::StringArray get()
        {
            const juce::ScopedLock sl (lock);
            return received;
        }
        juce::CriticalSection lock;
        juce::StringArray received;
    } receiver;

    // Both virtual ports hold the word, so the connector treats them as the pedal's input and
    // output.
    auto pedalSends = juce::MidiOutput::createNewDevice ("Kettlewisp Virtual Pedal");
    auto pedalReceives = juce::MidiInput::createNewDevice ("Kettlewisp Virtual Pedal", &receiver);
    ASSERT_NE (pedalSends, nullptr);
    ASSERT_NE (pedalReceives, nullptr);
    // Incoming messages reach the receiver only after start.
    pedalReceives->start();

    MidiDeviceAccess::setForProcess (nullptr); // the framework's devices
    {
        auto looper = std::make_unique<LooperRig>();
        looper->setChoice (LooperNumberController::paramID, 4);
        // These shared instances run their real timers, so the test waits for results instead of
        // ticking.
        juce::SharedResourcePointer<HardwareConnector> connector;
        juce::SharedResourcePointer<HardwareInput> input;

        // Rescans come from the timer, so the test polls until the output is found before checking
        // the greetings.
        ASSERT_TRUE (waitUntil ([&] { return connector->pedalOutputs.size() == 1; })) << "found at a tick of the real timer";
        ASSERT_TRUE (waitUntil ([&] { return receiver.get().size() >= 2; }));
        EXPECT_EQ (receiver.get(), lines ({ hello, hello }));

        // A slot request through the sequencer is answered through it.
        const uint8_t request[] = { 0x1E, 0x0B, 0x02, 0x01, 0x04, 0x00 };
        pedalSends->sendMessageNow (juce::MidiMessage::createSysExMessage (request, (int) sizeof (request)));
        ASSERT_TRUE (waitUntil ([&] { return receiver.get().size() >= 3; }));
        // The third message the virtual pedal receives is the answer to the request, after the two
        // greetings.
        EXPECT_EQ (receiver.get()[2], "F0 1E 01 02 04 F7");
    }
}
