// Drives KW-7.clap through the CLAP ABI only, as a host would.

#include "EventList.h"
#include "HostedPlugin.h"
#include "MemoryStreams.h"
#include "PluginLibrary.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using namespace std::chrono_literals;

namespace
{
constexpr const char* kw7Id = "com.tallowmere-audio.kw-7";

clap::Id hashOf (const std::string& id)
{
    std::uint32_t h = 0;
    for (unsigned char c : id)
        h = h * 31u + c;
    return h;
}

int threadCount()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

/** Runs the test host again as "--exit-scenario <name>", with its own configuration folder
    when one is given; returns its wait status, or -1 when it did not end within two minutes. */
int runExitScenarioProcess (const std::string& scenario, const std::string& configFolder = {})
{
    std::string self = "/proc/self/exe", flag = "--exit-scenario", name = scenario, path = TestEnvironment::pluginPath;
    char* argv[] { self.data(), flag.data(), name.data(), path.data(), nullptr };

    // The process leaves with the instance alive on purpose: a leak check at its exit would
    // report just that.
    std::vector<std::string> environment { "LSAN_OPTIONS=detect_leaks=0" };
    if (! configFolder.empty())
        environment.push_back ("XDG_CONFIG_HOME=" + configFolder);
    for (auto** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "LSAN_OPTIONS=", 13) != 0 && (configFolder.empty() || std::strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0))
            environment.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t child = 0;
    if (posix_spawn (&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
        return -1;

    int status = 0;
    for (int wait = 0; wait < 1200; ++wait)
    {
        if (waitpid (child, &status, WNOHANG) == child)
            return status;
        std::this_thread::sleep_for (100ms);
    }

    kill (child, SIGKILL);
    waitpid (child, &status, 0);
    return -1;
}

struct ExpectedParameter
{
    const char* id;
    const char* name;
    int steps; // 0: continuous 0..1; 2: bool; otherwise a choice of that many
    double defaultValue;
};

// Layout order is part of the interface: it is the hosts' parameter order.
const ExpectedParameter expectedParameters[] {
    { "fb", "Feedback", 0, 1.0 },
    { "action_after_recording", "After Recording", 3, 0 },
    { "reverse", "Reverse", 2, 0 },
    { "looq_quantize", "Loop Quantize", 9, 3 },
    { "loop_subdiv", "Subdivision", 6, 1 },
    { "audio_thru_param", "Audio Thru", 4, 0 },
    { "loop_length", "Loop Length", 6, 0 },
    { "tempo_change_type", "Tempo Algorithm", 2, 0 },
    { "stop_fade_length_param", "Stop Fade Time", 20, 0 },
    { "clear_fade_length_param", "Clear Fade Time", 20, 0 },
    { "Record_Slave", "Record Slave", 2, 0 },
    { "Stop", "Stop", 2, 0 },
    { "Record_Master", "Record Master", 2, 0 },
    { "Play", "Play", 2, 0 },
    { "Clear", "Clear", 2, 0 },
    { "Overdub", "Overdub", 2, 0 },
    { "Fade_To_Stop", "Fade To Stop", 2, 0 },
    { "Fade_To_Clear", "Fade To Clear", 2, 0 },
    { "Undo", "Undo", 2, 0 },
    { "Redo", "Redo", 2, 0 },
    { "Double_Loop", "Double Loop", 2, 0 },
    { "Half_Loop", "Half Loop", 2, 0 },
    { "Scramble", "Scramble", 2, 0 },
    { "big_button", "Big Button", 2, 0 },
    { "looper_num", "Hardware Looper #", 50, 0 },
    { "looper_group", "Looper Group", 4, 0 },
    { "retroactive_loop_starts_param", "Snap to Quantize", 2, 1 },
    { "transient_detection_param", "Hit Detection", 2, 0 },
    { "metronome_on_off", "Metronome", 2, 0 },
    { "solomute_mute", "Mute", 2, 0 },
    { "solomute_solo", "Solo", 2, 0 },
    { "looper_state_control", "Looper State", 5, 0 },
};

/** The library, loaded once for the tests that share it. */
class ClapHost : public testing::Test
{
protected:
    static void SetUpTestSuite() { library = std::make_unique<PluginLibrary> (TestEnvironment::pluginPath); }
    static void TearDownTestSuite() { library.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (library->isLoaded()) << library->getError();
        factory = library->getFactory();
        ASSERT_NE (factory, nullptr);
    }

    std::unique_ptr<HostedPlugin> makePlugin (double sampleRate = 48000.0, std::uint32_t maxFrames = 512)
    {
        auto plugin = std::make_unique<HostedPlugin> (*factory, kw7Id);
        EXPECT_NE (plugin->get(), nullptr);
        EXPECT_TRUE (plugin->init());
        EXPECT_TRUE (plugin->activate (sampleRate, maxFrames));
        return plugin;
    }

    static inline std::unique_ptr<PluginLibrary> library;
    const clap::PluginFactory* factory = nullptr;
};
} // namespace

//==============================================================================
TEST_F (ClapHost, EntryFactoryAndDescriptorNameTheOnePlugin)
{
    const auto& entry = library->getEntry();
    EXPECT_EQ (entry.clapVersion.major, 1u);
    EXPECT_EQ (entry.clapVersion.minor, 1u);
    EXPECT_EQ (entry.clapVersion.revision, 8u);
    EXPECT_EQ (entry.getFactory ("clap.some-other-factory"), nullptr);

    ASSERT_EQ (factory->getPluginCount (factory), 1u);
    EXPECT_EQ (factory->getPluginDescriptor (factory, 1), nullptr);

    const auto* d = factory->getPluginDescriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap::isCompatible (d->clapVersion));
    EXPECT_STREQ (d->id, kw7Id);
    EXPECT_STREQ (d->name, "KW-7");
    EXPECT_STREQ (d->vendor, "Tallowmere Audio");
    EXPECT_STREQ (d->version, "1.0.1");
    EXPECT_STREQ (d->description, "KW-7");
    EXPECT_STREQ (d->url, "");
    EXPECT_STREQ (d->manualUrl, "");
    EXPECT_STREQ (d->supportUrl, "");
    ASSERT_NE (d->features, nullptr);
    EXPECT_STREQ (d->features[0], "audio-effect");
    EXPECT_EQ (d->features[1], nullptr);
}

TEST_F (ClapHost, CreateWithAnotherIdIsRefused)
{
    for (const char* id : { "com.tallowmere-audio.kw-8", "", "KW-7" })
    {
        HostedPlugin plugin (*factory, id);
        EXPECT_EQ (plugin.get(), nullptr) << id;
    }

    EXPECT_EQ (factory->createPlugin (factory, nullptr, kw7Id), nullptr);
}

TEST_F (ClapHost, OffersStereoInPlaceAudioAndOneNoteInput)
{
    HostedPlugin plugin (*factory, kw7Id);
    ASSERT_TRUE (plugin.init());

    const auto* ports = plugin.extension<clap::PluginAudioPorts> (clap::extAudioPorts);
    ASSERT_NE (ports, nullptr);
    ASSERT_EQ (ports->count (plugin.get(), true), 1u);
    ASSERT_EQ (ports->count (plugin.get(), false), 1u);

    clap::AudioPortInfo in {}, out {};
    ASSERT_TRUE (ports->get (plugin.get(), 0, true, &in));
    ASSERT_TRUE (ports->get (plugin.get(), 0, false, &out));
    EXPECT_FALSE (ports->get (plugin.get(), 1, true, &in));

    for (auto* info : { &in, &out })
    {
        EXPECT_EQ (info->channelCount, 2u);
        EXPECT_STREQ (info->portType, clap::portStereo);
        EXPECT_TRUE (info->flags & clap::AudioPortFlags::isMain);
    }

    EXPECT_STREQ (in.name, "Input");
    EXPECT_STREQ (out.name, "Output");
    EXPECT_EQ (in.inPlacePair, out.id);
    EXPECT_EQ (out.inPlacePair, in.id);

    const auto* notes = plugin.extension<clap::PluginNotePorts> (clap::extNotePorts);
    ASSERT_NE (notes, nullptr);
    ASSERT_EQ (notes->count (plugin.get(), true), 1u);
    EXPECT_EQ (notes->count (plugin.get(), false), 0u);
    clap::NotePortInfo noteInfo {};
    ASSERT_TRUE (notes->get (plugin.get(), 0, true, &noteInfo));
    EXPECT_TRUE (noteInfo.supportedDialects & clap::NoteDialect::clap);
    EXPECT_TRUE (noteInfo.supportedDialects & clap::NoteDialect::midi);

    const auto* latency = plugin.extension<clap::PluginLatency> (clap::extLatency);
    const auto* tail = plugin.extension<clap::PluginTail> (clap::extTail);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);
    EXPECT_EQ (latency->get (plugin.get()), 0u);
    EXPECT_EQ (tail->get (plugin.get()), 0u);
}

TEST_F (ClapHost, ListsTheThirtyTwoParametersInLayoutOrder)
{
    HostedPlugin plugin (*factory, kw7Id);
    ASSERT_TRUE (plugin.init());
    const auto* params = plugin.extension<clap::PluginParams> (clap::extParams);
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->count (plugin.get()), std::size (expectedParameters));

    std::set<clap::Id> ids;

    for (std::uint32_t i = 0; i < std::size (expectedParameters); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);

        clap::ParamInfo info {};
        ASSERT_TRUE (params->getInfo (plugin.get(), i, &info));
        EXPECT_EQ (info.id, hashOf (expected.id));
        EXPECT_STREQ (info.name, expected.name);
        EXPECT_STREQ (info.module, "");
        EXPECT_TRUE (info.flags & clap::ParamFlags::isAutomatable);
        EXPECT_EQ ((info.flags & clap::ParamFlags::isStepped) != 0, expected.steps != 0);
        EXPECT_EQ (info.minValue, 0.0);
        EXPECT_EQ (info.maxValue, expected.steps == 0 ? 1.0 : expected.steps - 1.0);
        EXPECT_DOUBLE_EQ (info.defaultValue, expected.defaultValue);
        EXPECT_DOUBLE_EQ (plugin.paramValue (info.id), expected.defaultValue);
        ids.insert (info.id);
    }

    EXPECT_EQ (ids.size(), std::size (expectedParameters)) << "two IDs share a hash";

    clap::ParamInfo info {};
    EXPECT_FALSE (params->getInfo (plugin.get(), 32, &info));
    double value = 0;
    EXPECT_FALSE (params->getValue (plugin.get(), hashOf ("no_such_parameter"), &value));
}

TEST_F (ClapHost, ParameterEventsReadBackWithTheEditorsText)
{
    auto plugin = makePlugin();

    struct Case
    {
        const char* id;
        double value;
        double readBack;
        const char* text;
    };

    const Case cases[] {
        { "fb", 0.555, 0.555, "55%" },
        { "looq_quantize", 5, 5, "1 BAR" },
        { "loop_subdiv", 3, 3, "1" },
        { "audio_thru_param", 1, 1, "WHEN RECORDING" },
        { "loop_length", 5, 5, "16 BARS" },
        { "stop_fade_length_param", 19, 19, "55s" },
        { "looper_num", 49, 49, "49" },
        { "tempo_change_type", 1.7, 1, "STRETCH" }, // stepped values truncate
        { "retroactive_loop_starts_param", 0, 0, "NO" },
    };

    EventList in, out;

    for (auto& c : cases)
        in.addParamValue (hashOf (c.id), c.value);

    HostedPlugin::Block block (256);
    plugin->onAudioThread ([&] { EXPECT_EQ (plugin->process (block, nullptr, in, out), clap::ProcessStatus::continueProcessing); });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_NEAR (plugin->paramValue (hashOf (c.id)), c.readBack, 1e-6);
        EXPECT_EQ (plugin->paramText (hashOf (c.id), plugin->paramValue (hashOf (c.id))), c.text);
    }

    // Text to value and back, as a host's text field would use it.
    const auto* params = plugin->extension<clap::PluginParams> (clap::extParams);
    double value = -1;
    EXPECT_TRUE (params->textToValue (plugin->get(), hashOf ("looq_quantize"), "1 BAR", &value));
    EXPECT_EQ (value, 5.0);
    EXPECT_TRUE (params->textToValue (plugin->get(), hashOf ("audio_thru_param"), "when recording", &value));
    EXPECT_EQ (value, 1.0);
    EXPECT_FALSE (params->textToValue (plugin->get(), hashOf ("looq_quantize"), "3 BARS", &value));
    EXPECT_TRUE (params->textToValue (plugin->get(), hashOf ("fb"), "55", &value));
    EXPECT_NEAR (value, 0.55, 1e-6);
    EXPECT_EQ (plugin->paramText (hashOf ("fb"), 1.0), "100%");
    EXPECT_EQ (plugin->paramText (hashOf ("looper_num"), 0), "None");
    EXPECT_EQ (plugin->paramText (hashOf ("looper_state_control"), 4), "Overdubbing");
}

// A host shows each fade choice by the length it lasts (0.5 s, 1 to 10 s, then 15 to 55 s in
// steps of 5), and reads each text back to the same choice.
TEST_F (ClapHost, FadeChoicesAreShownByTheLengthTheyLastAndReadBack)
{
    auto plugin = makePlugin();
    const auto* params = plugin->extension<clap::PluginParams> (clap::extParams);
    const std::vector<std::pair<double, std::string>> choices {
        { 0, "0.5s" }, { 1, "1s" }, { 2, "2s" }, { 3, "3s" }, { 4, "4s" }, { 5, "5s" }, { 6, "6s" },
        { 7, "7s" }, { 8, "8s" }, { 9, "9s" }, { 10, "10s" }, { 11, "15s" }, { 12, "20s" }, { 13, "25s" },
        { 14, "30s" }, { 15, "35s" }, { 16, "40s" }, { 17, "45s" }, { 18, "50s" }, { 19, "55s" },
    };

    for (const char* id : { "stop_fade_length_param", "clear_fade_length_param" })
    {
        SCOPED_TRACE (id);
        for (const auto& [index, text] : choices)
        {
            EXPECT_EQ (plugin->paramText (hashOf (id), index), text) << index;
            double value = -1;
            EXPECT_TRUE (params->textToValue (plugin->get(), hashOf (id), text.c_str(), &value)) << text;
            EXPECT_EQ (value, index) << text;
        }
        double value = -1;
        EXPECT_TRUE (params->textToValue (plugin->get(), hashOf (id), " 0.5S ", &value));
        EXPECT_EQ (value, 0.0);
        EXPECT_FALSE (params->textToValue (plugin->get(), hashOf (id), "12s", &value)) << "no choice lasts 12 s";
    }
}

TEST_F (ClapHost, NonFiniteParameterEventsAreIgnored)
{
    auto plugin = makePlugin();
    EventList in, out;
    const auto fb = hashOf ("fb");
    const auto quantize = hashOf ("looq_quantize");

    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        in.addParamValue (fb, bad);
        in.addParamValue (quantize, bad);
        in.addParamValue (hashOf ("reverse"), bad);
    }

    HostedPlugin::Block block (64);
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, in, out); });
    plugin->flushParams (in, out);

    EXPECT_EQ (plugin->paramValue (fb), 1.0);
    EXPECT_EQ (plugin->paramValue (quantize), 3.0);
    EXPECT_EQ (plugin->paramValue (hashOf ("reverse")), 0.0);
}

TEST_F (ClapHost, ProcessesAtCommonRatesWithAndWithoutTransport)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = makePlugin (rate, 512);

        // The output fades in over 25 ms after start-up: gain (k + 1) / ramp at sample k.
        const int fadeIn = (int) std::floor (0.025 * rate);
        long long processed = 0;

        for (bool inPlace : { false, true })
        {
            HostedPlugin::Block block (512, inPlace);
            EventList in, out;

            clap::EventTransport transport {};
            transport.header = { sizeof (transport), 0, clap::coreEventSpaceId, clap::EventType::transport, 0 };
            transport.flags = clap::TransportFlags::hasTempo | clap::TransportFlags::hasBeatsTimeline
                            | clap::TransportFlags::hasTimeSignature;
            transport.tempo = 97.0;
            transport.timeSigNumerator = 3;
            transport.timeSigDenominator = 4;

            plugin->onAudioThread ([&]
            {
                for (int n = 0; n < 20; ++n)
                {
                    for (std::uint32_t i = 0; i < block.frames; ++i)
                    {
                        block.in[0][i] = 0.25f * std::sin (0.01f * (float) (i + n * block.frames));
                        block.in[1][i] = -block.in[0][i];
                    }

                    const auto expected = block.in;
                    const bool withTransport = n % 2 == 0;
                    transport.songPosBeats = (clap::BeatTime) (n * 0.1 * clap::beatTimeFactor);
                    in.clear();

                    if (n == 3)
                        in.addNote (clap::EventType::noteOn, 30, 0.8, 17);
                    if (n == 4)
                        in.addMidi (0x80, 30, 0, 511);

                    ASSERT_EQ (plugin->process (block, withTransport ? &transport : nullptr, in, out),
                               clap::ProcessStatus::continueProcessing);

                    // A cleared looper passes its input through (audio thru "ALWAYS").
                    for (int ch = 0; ch < 2; ++ch)
                        for (std::uint32_t i = 0; i < block.frames; ++i)
                        {
                            const auto k = processed + (long long) i;
                            if (k + 1 < fadeIn)
                                ASSERT_NEAR (block.outPointers[ch][i], expected[ch][i] * (float) (k + 1) / (float) fadeIn, 1e-5f) << "sample " << k << " of " << fadeIn << " at " << rate;
                            else
                                ASSERT_EQ (block.outPointers[ch][i], expected[ch][i]) << "channel " << ch << " sample " << i;
                        }
                    processed += block.frames;
                }
            });
        }

        // Zero frames: events only; harmless.
        HostedPlugin::Block empty (0);
        EventList in, out;
        in.addParamValue (hashOf ("fb"), 0.25);
        plugin->onAudioThread ([&] { EXPECT_EQ (plugin->process (empty, nullptr, in, out), clap::ProcessStatus::continueProcessing); });
        EXPECT_DOUBLE_EQ (plugin->paramValue (hashOf ("fb")), 0.25);

        // More frames than activated for is refused, not processed.
        HostedPlugin::Block tooLong (1024);
        plugin->onAudioThread ([&] { EXPECT_EQ (plugin->process (tooLong, nullptr, in, out), clap::ProcessStatus::error); });
    }
}

TEST_F (ClapHost, StateSavedFromOneInstanceLoadsIntoAnother)
{
    auto first = makePlugin();
    EventList in, out;
    const std::pair<const char*, double> changes[] {
        { "fb", 0.3 }, { "looq_quantize", 6 }, { "reverse", 1 }, { "looper_num", 12 }, { "metronome_on_off", 1 },
        { "tempo_change_type", 1 }, { "looper_group", 2 },
    };

    for (auto& [id, value] : changes)
        in.addParamValue (hashOf (id), value);

    first->flushParams (in, out);
    HostedPlugin::pumpAll (50ms);

    // A host stream that moves only a few bytes per call.
    MemoryOutputStream saved (7);
    const auto* state = first->extension<clap::PluginState> (clap::extState);
    ASSERT_NE (state, nullptr);
    ASSERT_TRUE (state->save (first->get(), saved.get()));
    EXPECT_GT (saved.calls, 1);

    auto second = makePlugin (44100.0);
    MemoryInputStream load (saved.data, 5);
    ASSERT_TRUE (second->extension<clap::PluginState> (clap::extState)->load (second->get(), load.get()));
    EXPECT_GT (load.calls, 1);
    HostedPlugin::pumpAll (50ms);

    for (auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        EXPECT_DOUBLE_EQ (second->paramValue (hashOf (expected.id)), first->paramValue (hashOf (expected.id)));
    }

    EXPECT_NEAR (second->paramValue (hashOf ("fb")), 0.3, 1e-6);
    EXPECT_EQ (second->paramValue (hashOf ("looper_num")), 12.0);

    // A stream that fails half way loads nothing.
    clap::InputStream broken {};
    broken.read = [] (const clap::InputStream*, void*, std::uint64_t) -> std::int64_t { return -1; };
    EXPECT_FALSE (second->extension<clap::PluginState> (clap::extState)->load (second->get(), &broken));
}

TEST_F (ClapHost, AStateLoadIsTheHostsOwnChangeAndIsNotReportedBack)
{
    // What the host loads is no change of the plug-in's own: it reads the restored values at
    // once, and hears of the load neither as output events nor as a flush request (a host
    // records those as the musician's edits, so a project would be "modified" as soon as it
    // is opened). Whether it is asked to read them again is the next test's matter.
    auto source = makePlugin();
    auto plugin = makePlugin();
    const auto quantize = hashOf ("looq_quantize");

    EventList in, out;
    in.addParamValue (quantize, 6.0);
    in.addParamValue (hashOf ("reverse"), 1.0);
    in.addParamValue (hashOf ("fb"), 0.4);
    source->flushParams (in, out);
    MemoryOutputStream saved;
    ASSERT_TRUE (source->extension<clap::PluginState> (clap::extState)->save (source->get(), saved.get()));

    MemoryInputStream stream (saved.data);
    ASSERT_TRUE (plugin->extension<clap::PluginState> (clap::extState)->load (plugin->get(), stream.get()));

    // Read as a host reads right after a load, before its loop runs again.
    EXPECT_EQ (plugin->paramValue (quantize), 6.0);
    EXPECT_EQ (plugin->paramValue (hashOf ("reverse")), 1.0);
    EXPECT_NEAR (plugin->paramValue (hashOf ("fb")), 0.4, 1e-6);
    HostedPlugin::pumpAll (50ms);

    EXPECT_EQ (plugin->paramValue (quantize), 6.0);
    EXPECT_EQ (plugin->flushRequests.load(), 0) << "the load asked for a flush";
    EXPECT_EQ (plugin->markDirtyRequests.load(), 0);

    EventList none, reported;
    plugin->flushParams (none, reported);
    HostedPlugin::Block block (64);
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, none, reported); });
    EXPECT_EQ (reported.size(), 0u) << "the load came back to the host as the plug-in's own change";
}

TEST_F (ClapHost, AStateLoadAsksForAValuesRescanExactlyWhenItChangedAValue)
{
    // A host that keeps its own copy of the values (to show them, to write them back) learns
    // from a values rescan that the copy is stale, and from nothing else: the load is the
    // host's own act, so it never marks the project dirty and never arrives as events.
    const auto quantize = hashOf ("looq_quantize");
    const std::pair<const char*, double> edits[] { { "looq_quantize", 6.0 }, { "reverse", 1.0 }, { "fb", 0.4 } };

    // As in a host's session, another instance stays meanwhile: each case's instance comes and
    // goes without taking the process-wide objects down and up again.
    const auto neighbour = makePlugin();

    const auto stateOf = [&] (bool edited)
    {
        auto source = makePlugin();
        EventList in, out;
        for (auto& [id, value] : edits)
            if (edited)
                in.addParamValue (hashOf (id), value);
        source->flushParams (in, out);
        MemoryOutputStream saved;
        EXPECT_TRUE (source->extension<clap::PluginState> (clap::extState)->save (source->get(), saved.get()));
        return saved.data;
    };

    const auto editedState = stateOf (true);
    const auto defaultState = stateOf (false);
    std::vector<char> notAState (editedState.size(), 'x');
    std::vector<char> truncated (editedState.begin(), editedState.begin() + (std::ptrdiff_t) editedState.size() / 2);

    enum class Stream { whole, failsOnRead };
    enum class Target { fresh, alreadyEdited };

    struct Case
    {
        const char* name;
        Target target;
        const std::vector<char>& state;
        Stream stream;
        bool processing;
        bool loads;
        bool rescans;
    };

    const Case cases[] {
        { "a state whose values differ from the plug-in's", Target::fresh, editedState, Stream::whole, false, true, true },
        { "the same, while the host processes audio", Target::fresh, editedState, Stream::whole, true, true, true },
        { "a state whose values are the plug-in's already", Target::alreadyEdited, editedState, Stream::whole, false, true, false },
        { "the defaults into a fresh instance", Target::fresh, defaultState, Stream::whole, false, true, false },
        { "the same values while the host processes audio", Target::alreadyEdited, editedState, Stream::whole, true, true, false },
        { "back to the defaults", Target::alreadyEdited, defaultState, Stream::whole, false, true, true },
        { "a stream that fails", Target::fresh, editedState, Stream::failsOnRead, false, false, false },
        { "bytes that are no state", Target::fresh, notAState, Stream::whole, false, false, false },
        { "half a state", Target::alreadyEdited, truncated, Stream::whole, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = makePlugin();

        if (c.target == Target::alreadyEdited)
        {
            EventList in, out;
            for (auto& [id, value] : edits)
                in.addParamValue (hashOf (id), value);
            plugin->flushParams (in, out);
        }

        HostedPlugin::pumpAll (20ms);
        std::map<clap::Id, double> before;
        for (auto& p : expectedParameters)
            before[hashOf (p.id)] = plugin->paramValue (hashOf (p.id));
        plugin->rescans.clear();
        const auto flushesBefore = plugin->flushRequests.load();

        // A host rescans by reading the values inside its rescan: they must be the loaded ones.
        std::vector<double> readInRescan;
        plugin->onRescan = [&] (std::uint32_t) { readInRescan.push_back (plugin->paramValue (quantize)); };

        MemoryInputStream memory (c.state);
        clap::InputStream failing {};
        failing.read = [] (const clap::InputStream*, void*, std::uint64_t) -> std::int64_t { return -1; };
        const auto* stream = c.stream == Stream::whole ? memory.get() : &failing;
        const auto* state = plugin->extension<clap::PluginState> (clap::extState);

        bool loaded = false;
        EventList reported;
        HostedPlugin::Block block (64);
        EventList none;

        if (c.processing)
            ASSERT_TRUE (plugin->whileProcessing ([&] { plugin->process (block, nullptr, none, reported); },
                                                  [&] { loaded = state->load (plugin->get(), stream); }))
                << "the load did not run while the audio thread processed";
        else
            loaded = state->load (plugin->get(), stream);

        EXPECT_EQ (loaded, c.loads);
        const auto rescansWhenTheLoadReturned = plugin->rescans.size();
        HostedPlugin::pumpAll (50ms);
        EXPECT_EQ (plugin->rescans.size(), rescansWhenTheLoadReturned)
            << "a rescan that waits for a main-thread callback never reaches a host that serves none";

        bool changed = false;
        for (auto& p : expectedParameters)
            changed |= plugin->paramValue (hashOf (p.id)) != before[hashOf (p.id)];
        EXPECT_EQ (changed, c.rescans) << "the case does not change what it is meant to";

        if (c.rescans)
        {
            EXPECT_EQ (plugin->rescans, std::vector<std::uint32_t> { clap::ParamRescanFlags::values })
                << "a load that changed values must ask for one values rescan (never a full one, "
                   "which is not allowed while the plug-in is active)";
            if (! readInRescan.empty())
                EXPECT_EQ (readInRescan.front(), plugin->paramValue (quantize)) << "the rescan came before the values";
        }
        else
        {
            EXPECT_TRUE (plugin->rescans.empty()) << "a load that changed nothing asked for " << plugin->rescans.size() << " rescans";
        }

        EXPECT_EQ (plugin->rescansOffMainThread.load(), 0);
        EXPECT_EQ (plugin->markDirtyRequests.load(), 0) << "the load marked the project dirty";
        EXPECT_EQ (plugin->flushRequests.load(), flushesBefore) << "the load asked for a flush";

        plugin->flushParams (none, reported);
        plugin->onAudioThread ([&] { plugin->process (block, nullptr, none, reported); });
        EXPECT_EQ (reported.size(), 0u) << "the load came back to the host as the plug-in's own change";
        plugin->onRescan = nullptr;
    }
}

TEST_F (ClapHost, TimersAndDescriptorsDriveTheMessageLoop)
{
    auto plugin = makePlugin();
    ASSERT_FALSE (plugin->timers.empty()) << "no timer registered with the host";
    ASSERT_FALSE (plugin->fds.empty()) << "no file descriptor registered with the host";

    // Pumped until both have happened (a loaded machine only makes them later).
    for (int wait = 0; wait < 1000 && (plugin->timerFires == 0 || plugin->fdCallbacks == 0); ++wait)
        HostedPlugin::pumpAll (20ms);
    EXPECT_GT (plugin->timerFires, 0);
    EXPECT_GT (plugin->fdCallbacks, 0) << "the message queue never woke the host";

    // A second instance does not register again; when the first goes, the second takes over.
    auto second = makePlugin();
    EXPECT_TRUE (second->timers.empty());
    plugin->destroy();
    EXPECT_FALSE (second->timers.empty());
    EXPECT_FALSE (second->fds.empty());
    for (int wait = 0; wait < 1000 && second->timerFires == 0; ++wait)
        HostedPlugin::pumpAll (20ms);
    EXPECT_GT (second->timerFires, 0);
}

TEST_F (ClapHost, DiagnosticsNameTheClapWrapper)
{
    const auto logs = std::filesystem::path (std::getenv ("XDG_CONFIG_HOME")) / "Tallowmere Audio/KW-7/Logs";
    auto plugin = makePlugin();
    HostedPlugin::pumpAll (20ms);

    bool found = false;

    for (auto& file : std::filesystem::directory_iterator (logs))
    {
        std::ifstream stream (file.path());
        std::stringstream text;
        text << stream.rdbuf();

        if (text.str().find ("Plugin Info: CLAP running in") != std::string::npos)
            found = true;
    }

    EXPECT_TRUE (found) << "no log under " << logs << " names the CLAP wrapper";
}

TEST_F (ClapHost, EditorEmbedsIntoAnX11Window)
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
    {
        // Without a display there is nothing to embed into: the editor is refused, not half made.
        auto plugin = makePlugin();
        const auto* gui = plugin->extension<clap::PluginGui> (clap::extGui);
        ASSERT_NE (gui, nullptr);
        EXPECT_FALSE (gui->create (plugin->get(), clap::windowApiX11, false));
        GTEST_SKIP() << "no X display (DISPLAY is not set): the editor checks need one, e.g. under xvfb-run";
    }

    Display* x = XOpenDisplay (nullptr);

    if (x == nullptr)
        GTEST_SKIP() << "cannot open the X display " << display;

    // On a desktop the window manager has interned its atoms long before a plug-in opens; the
    // framework reads and writes them without checking, and Xvfb runs no window manager.
    for (const char* atom : { "WM_PROTOCOLS", "WM_STATE", "WM_CHANGE_STATE", "WM_TAKE_FOCUS", "_NET_WM_PING",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL" })
        XInternAtom (x, atom, False);

    // A host's top-level window, with the close protocol every toolkit sets on its windows.
    const auto parent = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, 800, 600, 0, 0, 0);
    Atom closeProtocol = XInternAtom (x, "WM_DELETE_WINDOW", False);
    XSetWMProtocols (x, parent, &closeProtocol, 1);
    XMapWindow (x, parent);
    XSync (x, False);

    {
        auto plugin = makePlugin();
        const auto* gui = plugin->extension<clap::PluginGui> (clap::extGui);
        ASSERT_NE (gui, nullptr);

        EXPECT_TRUE (gui->isApiSupported (plugin->get(), clap::windowApiX11, false));
        EXPECT_FALSE (gui->isApiSupported (plugin->get(), clap::windowApiX11, true));
        EXPECT_FALSE (gui->isApiSupported (plugin->get(), "win32", false));

        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE (gui->getPreferredApi (plugin->get(), &api, &floating));
        EXPECT_STREQ (api, clap::windowApiX11);
        EXPECT_FALSE (floating);

        const auto fdsBefore = plugin->fds.size();
        ASSERT_TRUE (gui->create (plugin->get(), clap::windowApiX11, false));
        EXPECT_FALSE (gui->create (plugin->get(), clap::windowApiX11, false)) << "a second editor";

        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (plugin->get(), &width, &height));
        EXPECT_GT (width, 0u);
        EXPECT_GT (height, 0u);

        clap::GuiResizeHints hints {};
        EXPECT_TRUE (gui->getResizeHints (plugin->get(), &hints));
        EXPECT_EQ (hints.canResizeHorizontally, gui->canResize (plugin->get()));

        clap::Window window {};
        window.api = clap::windowApiX11;
        window.x11 = parent;
        ASSERT_TRUE (gui->setParent (plugin->get(), &window));
        EXPECT_TRUE (gui->show (plugin->get()));

        // The framework's X connection is now watched by the host as well.
        EXPECT_GT (plugin->fds.size(), fdsBefore);
        HostedPlugin::pumpAll (300ms);

        ::Window root = 0, parentOfParent = 0;
        ::Window* children = nullptr;
        unsigned int childCount = 0;
        XSync (x, False);
        ASSERT_TRUE (XQueryTree (x, parent, &root, &parentOfParent, &children, &childCount));
        EXPECT_EQ (childCount, 1u) << "the editor is not a child of the host's window";

        if (children != nullptr)
        {
            XWindowAttributes attributes {};
            XGetWindowAttributes (x, children[0], &attributes);
            EXPECT_EQ ((std::uint32_t) attributes.width, width);
            EXPECT_EQ ((std::uint32_t) attributes.height, height);
            XFree (children);
        }

        if (gui->canResize (plugin->get()))
        {
            std::uint32_t w = width + 100, h = height + 100;
            EXPECT_TRUE (gui->adjustSize (plugin->get(), &w, &h));
            EXPECT_TRUE (gui->setSize (plugin->get(), w, h));
            std::uint32_t nowW = 0, nowH = 0;
            gui->getSize (plugin->get(), &nowW, &nowH);
            EXPECT_EQ (nowW, w);
            EXPECT_EQ (nowH, h);
        }

        EXPECT_TRUE (gui->hide (plugin->get()));
        gui->destroy (plugin->get());
        HostedPlugin::pumpAll (50ms);

        XSync (x, False);
        children = nullptr;
        ASSERT_TRUE (XQueryTree (x, parent, &root, &parentOfParent, &children, &childCount));
        EXPECT_EQ (childCount, 0u) << "the editor's window outlived destroy";
        if (children != nullptr)
            XFree (children);
    }

    XDestroyWindow (x, parent);
    XCloseDisplay (x);
}

// A host may ask for any size: the editor takes what adjust_size would give and refuses the
// rest, leaving its size as it was. A size it applied blindly blocked the host for seconds
// (8K), overflowed the window code (23200 square) or became an empty editor (beyond INT_MAX).
TEST_F (ClapHost, EditorTakesOnlySizesItCanShow)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no X display: the editor needs one, e.g. under xvfb-run";

    auto plugin = makePlugin();
    const auto* gui = plugin->extension<clap::PluginGui> (clap::extGui);
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (plugin->get(), clap::windowApiX11, false));
    ASSERT_TRUE (gui->canResize (plugin->get()));

    const auto sizeNow = [&] {
        std::uint32_t w = 0, h = 0;
        EXPECT_TRUE (gui->getSize (plugin->get(), &w, &h));
        return std::make_pair (w, h);
    };

    const std::pair<std::uint32_t, std::uint32_t> refused[] {
        { 7680, 4320 },           // beyond the largest size
        { 23200, 23200 },
        { 2147483653u, 600 },     // wider than an int
        { 600, 4294967295u },
        { 0, 0 },
        { 100, 60 },              // below the smallest size
        { 1000, 1000 },           // off the aspect ratio
        { 2201, 1276 },
    };

    for (auto [w, h] : refused)
    {
        SCOPED_TRACE (std::to_string (w) + " x " + std::to_string (h));
        const auto before = sizeNow();
        EXPECT_FALSE (gui->setSize (plugin->get(), w, h));
        EXPECT_EQ (sizeNow(), before) << "a refused size was applied";

        // What adjust_size offers instead lies within the limits, and is taken.
        std::uint32_t aw = w, ah = h;
        ASSERT_TRUE (gui->adjustSize (plugin->get(), &aw, &ah));
        EXPECT_GE (aw, 491u);
        EXPECT_LE (aw, 2200u);
        EXPECT_GE (ah, 284u);
        EXPECT_LE (ah, 1275u);
    }

    clap::GuiResizeHints hints {};
    ASSERT_TRUE (gui->getResizeHints (plugin->get(), &hints));
    ASSERT_TRUE (hints.preserveAspectRatio);
    const double ratio = (double) hints.aspectRatioWidth / (double) hints.aspectRatioHeight;

    // Every size adjust_size gives is one set_size takes, and adjust_size gives it again.
    for (std::uint32_t asked = 200; asked <= 3400; asked += 53)
    {
        for (const double shape : { 0.4, 0.58, 0.9 })
        {
            std::uint32_t w = asked, h = (std::uint32_t) (asked * shape);
            SCOPED_TRACE (std::to_string (w) + " x " + std::to_string (h));
            ASSERT_TRUE (gui->adjustSize (plugin->get(), &w, &h));
            std::uint32_t again = w, againH = h;
            ASSERT_TRUE (gui->adjustSize (plugin->get(), &again, &againH));
            EXPECT_EQ (std::make_pair (again, againH), std::make_pair (w, h));
            EXPECT_NEAR ((double) w / h, ratio, 0.01);
            EXPECT_TRUE (gui->setSize (plugin->get(), w, h));
            EXPECT_EQ (sizeNow(), std::make_pair (w, h));
        }
    }

    gui->destroy (plugin->get());
}

//==============================================================================
namespace
{
/**
    A looper played only through host automation of its trigger parameters, block by block on
    the host's audio thread, with the host's main loop served between blocks. Every output
    sample of the left channel is kept under its absolute sample index.
*/
class AutomatedLooper
{
public:
    explicit AutomatedLooper (HostedPlugin& p, std::uint32_t channels = 2) : plugin (p), block (512, false, channels) {}

    /** Sends the trigger's other value with the next block, as a host's automation lane would. */
    void flip (const char* id)
    {
        pending.addParamValue (hashOf (id), plugin.paramValue (hashOf (id)) > 0.5 ? 0.0 : 1.0);
    }

    /** Sends a value with the next block. */
    void send (const char* id, double value, std::uint32_t time = 0) { pending.addParamValue (hashOf (id), value, time); }

    /** Sends an event the plug-in reported, back to it as it came, with the next block. */
    void sendBack (const clap::EventParamValue& event) { pending.output()->tryPush (pending.output(), &event.header); }

    /** Runs blocks; seed 0 sends silence, any other seed its own noise. Without serving the
        main loop, whatever the blocks hand to the main thread waits until it is served. */
    void run (int blocks, std::uint32_t seed = 0, bool serveMainLoop = true)
    {
        for (int b = 0; b < blocks; ++b)
        {
            plugin.onAudioThread ([&]
            {
                for (std::uint32_t i = 0; i < block.frames; ++i)
                {
                    float x = 0.0f;
                    if (seed != 0)
                    {
                        noise = noise * 1664525u + 1013904223u + seed;
                        x = 0.25f * ((float) (noise >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
                    }
                    block.in[0][i] = block.in[1][i] = x;
                    sent.push_back (x);
                }

                clap::EventTransport transport {};
                if (tempo.has_value())
                {
                    transport.header = { sizeof (transport), 0, clap::coreEventSpaceId, clap::EventType::transport, 0 };
                    transport.flags = clap::TransportFlags::hasTempo;
                    transport.tempo = *tempo;
                }
                ASSERT_EQ (plugin.process (block, tempo.has_value() ? &transport : nullptr, pending, reported), clap::ProcessStatus::continueProcessing);
                heard.insert (heard.end(), block.outPointers[0], block.outPointers[0] + block.frames);
            });
            // A trigger reaches the looper on the main thread, and the looper's state comes
            // back the same way: give both time after a block that carried one.
            if (serveMainLoop)
                HostedPlugin::pumpAll (pending.size() > 0 ? 30ms : 2ms);
            pending.clear();
        }
    }

    /** The published looper state, once the main loop has delivered `expected` or two seconds
        have passed, whichever comes first. */
    double state (double expected) const
    {
        for (int wait = 0; wait < 200 && plugin.paramValue (hashOf ("looper_state_control")) != expected; ++wait)
            HostedPlugin::pumpAll (10ms);
        return plugin.paramValue (hashOf ("looper_state_control"));
    }
    std::size_t now() const { return heard.size(); }

    /** The period of what was heard over [from, to): the smallest lag that repeats it exactly. */
    std::size_t period (std::size_t from, std::size_t to) const
    {
        for (std::size_t lag = 1024; from + lag + 2048 <= to; ++lag)
        {
            bool repeats = true;
            for (std::size_t t = from; t < from + 2048 && repeats; ++t)
                repeats = heard[t] == heard[t + lag];
            if (repeats)
                return lag;
        }
        return 0;
    }

    /** Whether the 256 samples heard from `t` appear, exactly, somewhere in what was sent. */
    bool heardWasSent (std::size_t t) const
    {
        const auto found = std::search (sent.begin(), sent.end(), heard.begin() + (std::ptrdiff_t) t, heard.begin() + (std::ptrdiff_t) t + 256);
        return found != sent.end();
    }

    std::vector<float> sent, heard;

    /** Every event the plug-in reported from its process calls. */
    EventList reported;

    /** The host's tempo, sent with every block when set (a transport with a tempo only: no
        musical position, never playing); without it, blocks carry no transport. */
    std::optional<double> tempo;

private:
    HostedPlugin& plugin;
    HostedPlugin::Block block;
    EventList pending;
    std::uint32_t noise = 1;
};
} // namespace

// Every host can call the plug-in back on its main thread; one that offers nothing more (no
// timers, no descriptors) still gets a looper whose triggers act.
TEST_F (ClapHost, AHostWithNeitherTimersNorDescriptorsStillRunsTheLooper)
{
    auto plugin = std::make_unique<HostedPlugin> (*factory, kw7Id);
    plugin->offersTimersAndDescriptors = false;
    ASSERT_TRUE (plugin->init());
    ASSERT_TRUE (plugin->activate (48000.0, 512));
    EXPECT_TRUE (plugin->timers.empty());
    EXPECT_TRUE (plugin->fds.empty());

    AutomatedLooper looper (*plugin);
    {
        EventList in, out;
        in.addParamValue (hashOf ("looq_quantize"), 0);
        plugin->flushParams (in, out);
    }

    looper.flip ("Record_Slave");
    looper.run (10, 7);
    EXPECT_EQ (looper.state (3), 3.0) << "Record_Slave did not start a recording";
    looper.flip ("Play");
    looper.run (4, 7);
    EXPECT_EQ (looper.state (2), 2.0) << "Play did not end the recording";
    EXPECT_GT (plugin->mainThreadCallbacks, 0);

    // A host that does drive timers takes over when it comes, and gives the loop back on leaving.
    auto driving = makePlugin();
    EXPECT_FALSE (driving->timers.empty());
    driving->destroy();
    const int before = plugin->mainThreadCallbacks;
    for (int wait = 0; wait < 200 && plugin->mainThreadCallbacks == before; ++wait)
        HostedPlugin::pumpAll (10ms);
    EXPECT_GT (plugin->mainThreadCallbacks, before) << "nobody drives the loop after the timer's host left";
}

TEST_F (ClapHost, AutomatedTriggersRecordPlayOverdubAndUndo)
{
    auto plugin = makePlugin();
    AutomatedLooper looper (*plugin);

    // Free recording: the loop starts and ends where the requests arrive.
    {
        EventList in, out;
        in.addParamValue (hashOf ("looq_quantize"), 0);
        plugin->flushParams (in, out);
    }

    looper.flip ("Record_Slave");
    looper.run (100, 7);
    EXPECT_EQ (looper.state (3), 3.0) << "Record_Slave did not start a recording";

    looper.flip ("Play");
    looper.run (2, 7);
    EXPECT_EQ (looper.state (2), 2.0) << "Play did not end the recording";

    // Silence in: what comes out is the loop alone, repeating, made of what was recorded.
    const auto playFrom = looper.now();
    looper.run (300);
    const auto loopLength = looper.period (playFrom + 512, looper.now());
    ASSERT_GT (loopLength, 60u * 512u); // 100 blocks recorded; triggers may reach the looper late under load
    ASSERT_LT (loopLength, 104u * 512u);
    for (std::size_t t = playFrom + 1024; t < playFrom + loopLength; t += loopLength / 5)
        EXPECT_TRUE (looper.heardWasSent (t)) << "sample " << t << " of the loop is not what was recorded";

    // One loop as it was before the overdub, kept by absolute sample index.
    const auto refFrom = playFrom + 1024;
    auto beforeOverdub = [&] (std::size_t t) { return looper.heard[refFrom + (t - refFrom) % loopLength]; };

    looper.flip ("Overdub");
    looper.run (2, 99);
    EXPECT_EQ (looper.state (4), 4.0) << "Overdub did not start overdubbing";
    looper.run (120, 99);
    looper.flip ("Play");
    looper.run (2);
    EXPECT_EQ (looper.state (2), 2.0);

    auto differs = [&] (std::size_t from, std::size_t to)
    {
        std::size_t count = 0;
        for (auto t = from; t < to; ++t)
            count += std::abs (looper.heard[t] - beforeOverdub (t)) > 1.0e-6f ? 1 : 0;
        return count;
    };

    looper.run (250);
    EXPECT_GT (differs (looper.now() - loopLength, looper.now()), loopLength / 2) << "the overdub left no trace in the loop";

    looper.flip ("Undo");
    looper.run (2);
    EXPECT_EQ (looper.state (2), 2.0);
    looper.run (250);
    EXPECT_EQ (differs (looper.now() - loopLength, looper.now()), 0u) << "after Undo the loop is not the one from before the overdub";
}

TEST_F (ClapHost, AHostRequestIsTakenEvenWhenItRepeatsAValueThePluginJustReported)
{
    auto plugin = makePlugin();
    AutomatedLooper looper (*plugin);
    const auto state = hashOf ("looper_state_control");
    {
        EventList in, out;
        in.addParamValue (hashOf ("looq_quantize"), 0);
        plugin->flushParams (in, out);
    }

    looper.flip ("Record_Slave");
    looper.run (20, 7);
    looper.flip ("Play");
    looper.run (2, 7);
    ASSERT_EQ (looper.state (2), 2.0);

    // The plug-in reports Overdubbing, then Playing...
    looper.flip ("Overdub");
    looper.run (2);
    ASSERT_EQ (looper.state (4), 4.0);
    looper.flip ("Play");
    looper.run (2);
    ASSERT_EQ (looper.state (2), 2.0);
    looper.run (1);
    const auto reports = looper.reported.eventsOfType<clap::EventParamValue> (clap::EventType::paramValue);
    std::vector<clap::EventParamValue> stateReports;
    std::copy_if (reports.begin(), reports.end(), std::back_inserter (stateReports), [&] (auto& e) { return e.paramId == state; });
    ASSERT_GE (stateReports.size(), 2u);
    ASSERT_EQ (stateReports[stateReports.size() - 2].value, 4.0);
    ASSERT_EQ (stateReports.back().value, 2.0);

    // ...and at once the host asks for Overdubbing itself: a request like any other.
    looper.send ("looper_state_control", 4.0);
    looper.run (2);
    EXPECT_EQ (looper.state (4), 4.0) << "the host's request was taken for an echo";

    // The plug-in's own report of Playing, handed back by the host as it came, is no request.
    looper.sendBack (stateReports.back());
    looper.run (3);
    EXPECT_EQ (looper.state (4), 4.0) << "the echo of a report was taken for a request";
}

TEST_F (ClapHost, ATriggerPulsedWithinOneBlockOrOverTwoBlocksStillFires)
{
    auto plugin = makePlugin();
    AutomatedLooper looper (*plugin);
    {
        EventList in, out;
        in.addParamValue (hashOf ("looq_quantize"), 0);
        plugin->flushParams (in, out);
    }

    // On and off again inside one block.
    looper.send ("Record_Slave", 1.0, 0);
    looper.send ("Record_Slave", 0.0, 100);
    looper.run (1, 7);
    looper.run (20, 7);
    ASSERT_EQ (looper.state (3), 3.0) << "a pulse inside one block was lost";

    // On in one block, off in the next, both before the main thread has seen either.
    looper.send ("Play", 1.0);
    looper.run (1, 7, false);
    looper.send ("Play", 0.0);
    looper.run (1, 7, false);
    looper.run (2);
    EXPECT_EQ (looper.state (2), 2.0) << "a pulse over two blocks was lost";
    EXPECT_EQ (plugin->paramValue (hashOf ("Play")), 0.0);
}

namespace
{
using ParamEvents = std::vector<std::pair<const char*, double>>;

/** One process call on the host's audio thread carrying the events, in this order. */
void processEvents (HostedPlugin& plugin, const ParamEvents& events)
{
    EventList in, out;
    std::uint32_t time = 0;
    for (const auto& [id, value] : events)
        in.addParamValue (hashOf (id), value, time++);
    HostedPlugin::Block block (256);
    plugin.onAudioThread ([&] { ASSERT_EQ (plugin.process (block, nullptr, in, out), clap::ProcessStatus::continueProcessing); });
}
} // namespace

// Two instances in one process: B holds looper number 49 with Reverse on, A has Reverse on too
// and holds 49 or no number. The host changes A's Reverse and looper number in one process call,
// in either order (or in two calls that the main thread only sees afterwards). Each change acts
// with the number A holds at that point of the block: a Reverse made on 49 reaches B, one made
// after leaving stays A's own, and a looper that joins takes the number's value, which a later
// Reverse of the same block then overrides (and passes on).
TEST_F (ClapHost, ReverseAndLooperNumberChangedTogetherActInTheOrderOfTheirBlock)
{
    struct Case
    {
        const char* name;
        int numberBefore;
        ParamEvents events;
        bool blockEach; // every event in a process call of its own
        double reverseA, numberA, reverseB;
    };
    const Case cases[] {
        { "reverse off, then leave 49", 49, { { "reverse", 0 }, { "looper_num", 0 } }, false, 0, 0, 0 },
        { "leave 49, then reverse off", 49, { { "looper_num", 0 }, { "reverse", 0 } }, false, 0, 0, 1 },
        { "join 49, then reverse off", 0, { { "looper_num", 49 }, { "reverse", 0 } }, false, 0, 49, 0 },
        { "reverse off, then join 49", 0, { { "reverse", 0 }, { "looper_num", 49 } }, false, 1, 49, 1 },
        { "reverse off, then leave 49, in two blocks", 49, { { "reverse", 0 }, { "looper_num", 0 } }, true, 0, 0, 0 },
        { "join 49, then reverse off, in two blocks", 0, { { "looper_num", 49 }, { "reverse", 0 } }, true, 0, 49, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto b = makePlugin();
        auto a = makePlugin();
        processEvents (*b, { { "looper_num", 49 }, { "reverse", 1 } });
        processEvents (*a, { { "reverse", 1 }, { "looper_num", (double) c.numberBefore } });
        ASSERT_TRUE (HostedPlugin::pumpUntilIdle());
        ASSERT_EQ (a->paramValue (hashOf ("reverse")), 1.0);
        ASSERT_EQ (b->paramValue (hashOf ("reverse")), 1.0);

        if (c.blockEach)
            for (const auto& event : c.events)
                processEvents (*a, { event });
        else
            processEvents (*a, c.events);
        ASSERT_TRUE (HostedPlugin::pumpUntilIdle());

        EXPECT_EQ (a->paramValue (hashOf ("reverse")), c.reverseA);
        EXPECT_EQ (a->paramValue (hashOf ("looper_num")), c.numberA);
        EXPECT_EQ (b->paramValue (hashOf ("reverse")), c.reverseB);

        // A is a mate of B exactly when it ended on 49: B's next Reverse reaches it then.
        const double next = c.reverseB == 0.0 ? 1.0 : 0.0;
        processEvents (*b, { { "reverse", next } });
        ASSERT_TRUE (HostedPlugin::pumpUntilIdle());
        EXPECT_EQ (a->paramValue (hashOf ("reverse")), c.numberA == 49 ? next : c.reverseA);
    }
}

TEST_F (ClapHost, MonoAndStereoConfigurationsAreOfferedAndSwitchWhileInactive)
{
    HostedPlugin plugin (*factory, kw7Id);
    ASSERT_TRUE (plugin.init());
    const auto* configs = plugin.extension<clap::PluginAudioPortsConfig> (clap::extAudioPortsConfig);
    const auto* ports = plugin.extension<clap::PluginAudioPorts> (clap::extAudioPorts);
    ASSERT_NE (configs, nullptr);
    ASSERT_NE (ports, nullptr);
    ASSERT_EQ (configs->count (plugin.get()), 2u);

    std::map<std::string, clap::AudioPortsConfig> byName;
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        clap::AudioPortsConfig config {};
        ASSERT_TRUE (configs->get (plugin.get(), i, &config));
        EXPECT_EQ (config.inputPortCount, 1u);
        EXPECT_EQ (config.outputPortCount, 1u);
        EXPECT_TRUE (config.hasMainInput);
        EXPECT_TRUE (config.hasMainOutput);
        EXPECT_EQ (config.mainInputChannelCount, config.mainOutputChannelCount);
        EXPECT_STREQ (config.mainInputPortType, config.mainOutputPortType);
        byName[config.name] = config;
    }
    clap::AudioPortsConfig none {};
    EXPECT_FALSE (configs->get (plugin.get(), 2, &none));
    ASSERT_EQ (byName.count ("Stereo"), 1u);
    ASSERT_EQ (byName.count ("Mono"), 1u);
    EXPECT_EQ (byName["Stereo"].mainOutputChannelCount, 2u);
    EXPECT_STREQ (byName["Stereo"].mainOutputPortType, clap::portStereo);
    EXPECT_EQ (byName["Mono"].mainOutputChannelCount, 1u);
    EXPECT_STREQ (byName["Mono"].mainOutputPortType, clap::portMono);
    EXPECT_NE (byName["Mono"].id, byName["Stereo"].id);

    auto portsAre = [&] (std::uint32_t channels, const char* type)
    {
        for (bool isInput : { true, false })
        {
            clap::AudioPortInfo info {};
            if (! ports->get (plugin.get(), 0, isInput, &info) || info.channelCount != channels || std::strcmp (info.portType, type) != 0)
                return false;
        }
        return true;
    };
    EXPECT_TRUE (portsAre (2, clap::portStereo));

    // Not while active, and not an id it never offered.
    ASSERT_TRUE (plugin.activate (48000.0, 512));
    EXPECT_FALSE (configs->select (plugin.get(), byName["Mono"].id));
    EXPECT_TRUE (portsAre (2, clap::portStereo));
    plugin.deactivate();
    EXPECT_FALSE (configs->select (plugin.get(), 99));

    ASSERT_TRUE (configs->select (plugin.get(), byName["Mono"].id));
    EXPECT_TRUE (portsAre (1, clap::portMono));
    ASSERT_TRUE (plugin.activate (48000.0, 512));

    // A mono looper: its input passes through while cleared, and a loop recorded in mono
    // plays back what was recorded.
    AutomatedLooper looper (plugin, 1);
    {
        EventList in, out;
        in.addParamValue (hashOf ("looq_quantize"), 0);
        plugin.flushParams (in, out);
    }
    looper.run (3, 5); // the output fades in over its first 25 ms
    const auto settled = looper.now();
    looper.run (2, 5);
    for (std::size_t t = settled; t < looper.now(); ++t)
        ASSERT_EQ (looper.heard[t], looper.sent[t]) << "sample " << t;

    looper.flip ("Record_Slave");
    looper.run (40, 7);
    looper.flip ("Play");
    looper.run (2, 7);
    ASSERT_EQ (looper.state (2), 2.0);
    const auto playFrom = looper.now();
    looper.run (120);
    const auto loopLength = looper.period (playFrom + 512, looper.now());
    ASSERT_GT (loopLength, 20u * 512u); // 40 blocks recorded; triggers may reach the looper late under load
    // The loop's first samples may hold the recording's tail, kept over its start when the loop
    // ends on its latest grid point; from its middle on it is the input as recorded.
    for (std::size_t t = playFrom + loopLength / 2; t < playFrom + loopLength - 1024; t += 1024)
        EXPECT_TRUE (looper.heardWasSent (t)) << "sample " << t << " of the mono loop is not what was recorded";

    plugin.deactivate();
    ASSERT_TRUE (configs->select (plugin.get(), byName["Stereo"].id));
    EXPECT_TRUE (portsAre (2, clap::portStereo));
    ASSERT_TRUE (plugin.activate (48000.0, 512));
    HostedPlugin::Block block (256);
    EventList in, out;
    plugin.onAudioThread ([&] { EXPECT_EQ (plugin.process (block, nullptr, in, out), clap::ProcessStatus::continueProcessing); });
}

//==============================================================================
namespace
{
/** The left channel of the loop file a saved state names, read as a 32-bit float WAV. */
std::vector<float> loopFileOfState (const std::vector<char>& state)
{
    const std::string text (state.begin(), state.end());
    const std::string key = "filename=\"";
    const auto at = text.find (key);
    if (at == std::string::npos)
        return {};

    const auto path = text.substr (at + key.size(), text.find ('"', at + key.size()) - at - key.size());
    std::ifstream file (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    auto u32 = [&] (std::size_t i) { std::uint32_t v; std::memcpy (&v, bytes.data() + i, 4); return v; };

    std::uint32_t channels = 0;
    for (std::size_t i = 12; i + 8 <= bytes.size();)
    {
        const std::string id (bytes.data() + i, 4);
        const auto size = u32 (i + 4);

        if (id == "fmt ")
            channels = (std::uint32_t) (unsigned char) bytes[i + 10] | ((std::uint32_t) (unsigned char) bytes[i + 11] << 8);

        if (id == "data" && channels > 0)
        {
            std::vector<float> left (size / 4 / channels);
            for (std::size_t n = 0; n < left.size(); ++n)
                std::memcpy (&left[n], bytes.data() + i + 8 + n * 4 * channels, 4);
            return left;
        }

        i += 8 + size + (size & 1);
    }

    return {};
}

/** Every line the plug-in's logs gained since the last call. */
class LogWatch
{
public:
    LogWatch() { collect(); }

    std::string collect()
    {
        std::string gained;
        const auto folder = std::filesystem::path (std::getenv ("XDG_CONFIG_HOME")) / "Tallowmere Audio/KW-7/Logs";
        if (! std::filesystem::exists (folder))
            return gained;

        for (auto& file : std::filesystem::directory_iterator (folder))
        {
            std::ifstream stream (file.path(), std::ios::binary);
            const std::string text ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
            auto& seen = sizes[file.path().string()];
            if (text.size() > seen)
                gained += text.substr (seen);
            seen = text.size();
        }

        return gained;
    }

private:
    std::map<std::string, std::size_t> sizes;
};
} // namespace

// A DAW reopening a project: the saved state goes into a new instance, whose trigger parameters
// were saved at 1 (a generic parameter view leaves them so). The loop must come back exactly,
// playing as saved, with nothing performed and nothing reported back to the host as changed.
TEST_F (ClapHost, AReopenedProjectPlaysItsLoopAsSavedAndReportsNothing)
{
    enum class SavedWhile { playing, overdubbing, playingBackward };

    for (const auto savedWhile : { SavedWhile::playing, SavedWhile::overdubbing, SavedWhile::playingBackward })
    {
        SCOPED_TRACE (savedWhile == SavedWhile::playing ? "saved while playing"
                      : savedWhile == SavedWhile::overdubbing ? "saved while overdubbing" : "saved while playing backward");

        std::vector<char> saved;
        {
            auto plugin = makePlugin();
            AutomatedLooper looper (*plugin);
            EventList in, out;
            in.addParamValue (hashOf ("looq_quantize"), 0);
            in.addParamValue (hashOf ("fb"), 0.9);
            plugin->flushParams (in, out);

            looper.flip ("Record_Slave");
            looper.run (60, 7);
            looper.flip ("Play");
            looper.run (2, 7);
            ASSERT_EQ (looper.state (2), 2.0);
            looper.flip ("Overdub");
            looper.run (10, 9);
            ASSERT_EQ (looper.state (4), 4.0);

            if (savedWhile != SavedWhile::overdubbing)
            {
                looper.flip ("Play"); // back to playing; Play is 0 now
                looper.run (2);
                ASSERT_EQ (looper.state (2), 2.0);
                looper.flip ("Play"); // refused while playing: it only leaves Play at 1
                looper.run (2);
            }

            if (savedWhile == SavedWhile::playingBackward)
            {
                looper.send ("reverse", 1.0);
                looper.run (4);
            }

            for (const char* trigger : { "Record_Slave", "Play", "Overdub" })
                ASSERT_EQ (plugin->paramValue (hashOf (trigger)), 1.0) << trigger;

            MemoryOutputStream stream;
            ASSERT_TRUE (plugin->extension<clap::PluginState> (clap::extState)->save (plugin->get(), stream.get()));
            saved = stream.data;
        }

        const auto loop = loopFileOfState (saved);
        // About 60 blocks were recorded; on a loaded machine the triggers reach the looper a
        // few blocks late, so only a loop of some length is asked for here.
        ASSERT_GT (loop.size(), 20u * 512u) << "no loop file named in the state";

        auto plugin = makePlugin();
        AutomatedLooper looper (*plugin);
        looper.run (4); // past the output's 25 ms fade-in at start
        const auto dirtyBefore = plugin->markDirtyRequests.load();
        const auto flushesBefore = plugin->flushRequests.load();
        looper.reported.clear();
        LogWatch log;

        MemoryInputStream stream (saved);
        ASSERT_TRUE (plugin->extension<clap::PluginState> (clap::extState)->load (plugin->get(), stream.get()));
        HostedPlugin::pumpAll (50ms);

        // Many passes of silence in: what comes out is the saved loop, sample for sample, from
        // its start (from its end, backward).
        const auto from = looper.now();
        const auto passes = 4u;
        looper.run ((int) (passes * loop.size() / 512 + 2));
        const bool backward = savedWhile == SavedWhile::playingBackward;
        std::size_t wrong = 0;
        for (std::size_t t = 0; t < passes * loop.size(); ++t)
        {
            const auto k = t % loop.size();
            wrong += looper.heard[from + t] != loop[backward ? loop.size() - 1 - k : k] ? 1 : 0;
        }
        EXPECT_EQ (wrong, 0u) << "samples that are not the saved loop's, of " << passes * loop.size();

        EXPECT_EQ (plugin->paramValue (hashOf ("looper_state_control")), 2.0) << "not playing";
        EXPECT_EQ (plugin->paramValue (hashOf ("reverse")), backward ? 1.0 : 0.0);
        for (const char* trigger : { "Record_Slave", "Play", "Overdub" })
            EXPECT_EQ (plugin->paramValue (hashOf (trigger)), 1.0) << trigger;

        const auto lines = log.collect();
        EXPECT_EQ (lines.find (" requested"), std::string::npos) << "the restore performed an action:\n" << lines;
        EXPECT_EQ (looper.reported.size(), 0u) << "the restore reported changes to the host";
        EXPECT_EQ (plugin->flushRequests.load(), flushesBefore);
        EXPECT_EQ (plugin->markDirtyRequests.load(), dirtyBefore);

        // The triggers start from the restored values: the next change fires again.
        looper.flip ("Overdub");
        looper.run (2);
        EXPECT_EQ (looper.state (4), 4.0) << "a trigger change after the restore did nothing";
    }
}

// A project saved a moment after the host's tempo moved from 120 to 96 BPM, before the loop was
// re-timed to it, holds the loop as it was and the tempo it was timed at. Reopened at 96 BPM the
// loop is re-timed to fit it (the project's STRETCH); reopened at 120 it comes back exactly as
// saved, with nothing re-timed and nothing reported to the host.
TEST_F (ClapHost, AProjectSavedAsTheTempoMovesReopensWithItsLoopInTheTempoItIsOpenedAt)
{
    const auto saveOf = [] (HostedPlugin& plugin) {
        MemoryOutputStream stream;
        EXPECT_TRUE (plugin.extension<clap::PluginState> (clap::extState)->save (plugin.get(), stream.get()));
        return stream.data;
    };
    const auto load = [] (HostedPlugin& plugin, const std::vector<char>& state) {
        MemoryInputStream stream (state);
        EXPECT_TRUE (plugin.extension<clap::PluginState> (clap::extState)->load (plugin.get(), stream.get()));
    };

    std::vector<char> saved;
    std::vector<float> recorded;
    {
        auto plugin = makePlugin();
        AutomatedLooper looper (*plugin);
        looper.tempo = 120.0;
        looper.send ("looq_quantize", 0);
        looper.send ("tempo_change_type", 1);
        looper.run (2);
        looper.flip ("Record_Slave");
        looper.run (60, 7);
        looper.flip ("Play");
        looper.run (2, 7);
        ASSERT_EQ (looper.state (2), 2.0);
        recorded = loopFileOfState (saveOf (*plugin));
        ASSERT_GT (recorded.size(), 20u * 512u) << "no loop file named in the state";

        looper.tempo = 96.0;
        looper.run (4); // a twentieth of a second: the loop is re-timed once the new tempo has held
        saved = saveOf (*plugin);
    }
    ASSERT_EQ (loopFileOfState (saved), recorded) << "the loop was re-timed before the save";
    const auto longer = (std::size_t) std::llround ((double) recorded.size() * 120.0 / 96.0);

    {
        SCOPED_TRACE ("reopened at 96 BPM");
        auto plugin = makePlugin();
        AutomatedLooper looper (*plugin);
        looper.tempo = 96.0;
        looper.run (4);
        load (*plugin, saved);
        std::vector<float> loop;
        for (int round = 0; round < 500 && loop.size() != longer; ++round)
        {
            looper.run (10);
            loop = loopFileOfState (saveOf (*plugin));
        }
        EXPECT_EQ (loop.size(), longer);
    }
    {
        SCOPED_TRACE ("reopened at 120 BPM");
        auto plugin = makePlugin();
        AutomatedLooper looper (*plugin);
        looper.tempo = 120.0;
        looper.run (4);
        const auto dirtyBefore = plugin->markDirtyRequests.load();
        LogWatch log;
        load (*plugin, saved);
        looper.run (150); // past the time a new tempo must hold, and the time a re-timing takes
        EXPECT_EQ (loopFileOfState (saveOf (*plugin)), recorded);
        EXPECT_EQ (log.collect().find ("stretching buffer"), std::string::npos) << "the loop was re-timed";
        EXPECT_EQ (plugin->markDirtyRequests.load(), dirtyBefore);
    }
}

//==============================================================================
// Runs apart from the fixture: it loads and unloads the library itself.
TEST (ClapHostLifecycle, LoadingAndUnloadingFiftyTimesLeavesNoThread)
{
    const auto before = threadCount();

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        PluginLibrary library (TestEnvironment::pluginPath);
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        const auto* factory = library.getFactory();
        ASSERT_NE (factory, nullptr);

        HostedPlugin plugin (*factory, kw7Id);
        ASSERT_TRUE (plugin.init());
        ASSERT_TRUE (plugin.activate (44100.0, 256));

        HostedPlugin::Block block (256);
        EventList in, out;
        in.addParamValue (hashOf ("fb"), 0.5);
        plugin.onAudioThread ([&] { plugin.process (block, nullptr, in, out); });
        HostedPlugin::pumpAll (5ms);
        plugin.destroy();
    }

    // Threads that were told to stop may take a moment to be gone from the process. A thread
    // of the test process itself may also have ended meanwhile, so fewer threads than before
    // is fine: only a thread left behind by the plug-in is a fault.
    auto after = threadCount();
    for (int wait = 0; wait < 2000 && after > before; ++wait)
    {
        std::this_thread::sleep_for (10ms);
        after = threadCount();
    }

    EXPECT_LE (after, before);

    // Nothing kept the library loaded: every round started from fresh statics.
    std::ifstream maps ("/proc/self/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_EQ (mapped.str().find (std::filesystem::path (TestEnvironment::pluginPath).filename().string()), std::string::npos)
        << "the plug-in is still mapped after its last dlclose";
}

// A host may end its process with an instance still alive, or destroy an instance only from its
// own exit handlers, after the library's static objects are gone: the framework must be shut
// down once, and neither may crash the host on its way out.
TEST (ClapHostLifecycle, AHostThatExitsWithAnInstanceAliveOrDestroysItLateExitsCleanly)
{
    for (const char* scenario : { "instance-alive", "destroyed-late" })
    {
        SCOPED_TRACE (scenario);
        const int status = runExitScenarioProcess (scenario);
        ASSERT_NE (status, -1) << "the process did not end within two minutes";
        EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0);
    }
}

// The plug-in's crash handler writes its log and hands the crash on to the host's own crash
// reporter; once the last instance is gone and the library unloaded, the host's handlers are
// its own again, not pointers into unmapped code.
TEST (ClapHostLifecycle, TheHostsCrashHandlersStayTheHostsOwn)
{
    struct sigaction hostHandler {};
    hostHandler.sa_sigaction = [] (int, siginfo_t*, void*) { _exit (97); };
    hostHandler.sa_flags = SA_SIGINFO;
    sigemptyset (&hostHandler.sa_mask);

    const int signals[] { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
    std::map<int, struct sigaction> original;
    for (int signal : signals)
        sigaction (signal, &hostHandler, &original[signal]);

    const auto handlerOf = [] (int signal) {
        struct sigaction now {};
        sigaction (signal, nullptr, &now);
        return std::make_pair ((void*) now.sa_sigaction, (now.sa_flags & SA_SIGINFO) != 0);
    };

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        {
            PluginLibrary library (TestEnvironment::pluginPath);
            ASSERT_TRUE (library.isLoaded()) << library.getError();
            HostedPlugin first (*library.getFactory(), kw7Id);
            ASSERT_TRUE (first.init());
            HostedPlugin second (*library.getFactory(), kw7Id);
            ASSERT_TRUE (second.init());

            EXPECT_NE (handlerOf (SIGABRT).first, (void*) hostHandler.sa_sigaction) << "no crash handler while loaded";
            first.destroy();
            EXPECT_NE (handlerOf (SIGSEGV).first, (void*) hostHandler.sa_sigaction) << "restored while an instance lives";
            second.destroy();
        }

        for (int signal : signals)
        {
            SCOPED_TRACE (signal);
            EXPECT_EQ (handlerOf (signal), std::make_pair ((void*) hostHandler.sa_sigaction, true));
        }
    }

    for (auto& [signal, action] : original)
        sigaction (signal, &action, nullptr);

    // A real fault, and an abort, with an instance alive: the log line first, then the host's reporter.
    for (const auto& [scenario, signal] : { std::make_pair ("segv-while-loaded", SIGSEGV), std::make_pair ("abort-while-loaded", SIGABRT) })
    {
        SCOPED_TRACE (scenario);
        char folder[] = "/tmp/kw7_crash_XXXXXX";
        ASSERT_NE (mkdtemp (folder), nullptr);
        const int status = runExitScenarioProcess (scenario, folder);
        ASSERT_NE (status, -1) << "the process did not end within two minutes";
        EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0)
                                         << ": the host's crash reporter never ran";
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 40 + signal);

        std::string logs;
        for (auto& file : std::filesystem::directory_iterator (std::filesystem::path (folder) / "Tallowmere Audio/KW-7/Logs"))
        {
            std::ifstream stream (file.path());
            std::stringstream text;
            text << stream.rdbuf();
            logs += text.str();
        }
        EXPECT_NE (logs.find ("Plugin crashing!!!"), std::string::npos) << "the crash was not logged";
        std::filesystem::remove_all (folder);
    }
}

//==============================================================================
namespace
{
constexpr const char* loopNotSaved = "The loop could not be saved with the plug-in state: ";

/** Records about 40 blocks of noise through the trigger parameters and plays them. */
void recordALoop (AutomatedLooper& looper)
{
    looper.send ("looq_quantize", 0);
    looper.run (1);
    looper.flip ("Record_Slave");
    looper.run (40, 3);
    looper.flip ("Play");
    looper.run (2);
    ASSERT_EQ (looper.state (2), 2.0);
}

bool saveInto (HostedPlugin& plugin, MemoryOutputStream& stream)
{
    return plugin.extension<clap::PluginState> (clap::extState)->save (plugin.get(), stream.get());
}

std::filesystem::path configFolder() { return std::getenv ("XDG_CONFIG_HOME"); }

/** Puts the saves folder on the small disk, emptied first: a loop file that an earlier test (or
    an earlier repeat) left there would stand in for a new save of the same loop. Returns the
    saves folder. */
std::filesystem::path savesOnTheSmallDisk (const char* disk)
{
    for (const auto& entry : std::filesystem::directory_iterator (disk))
        std::filesystem::remove_all (entry.path());
    const auto parent = configFolder() / "Kettlewisp";
    std::filesystem::remove_all (parent);
    std::filesystem::create_directory_symlink (disk, parent);
    const auto saves = parent / "KW_7_saves";
    std::filesystem::create_directories (saves);
    return saves;
}
} // namespace

// A state that leaves the loop out must not reach the host as a good save: the project would
// reopen without its loop and nobody would know. Here a plain file stands where the saves
// folder's parent belongs.
TEST_F (ClapHost, ASaveThatCannotWriteItsLoopFailsTowardsTheHostAndSaysWhy)
{
    const auto parent = configFolder() / "Kettlewisp";
    std::filesystem::remove_all (parent);
    std::ofstream (parent) << "a plain file where a folder belongs";

    auto plugin = makePlugin();
    AutomatedLooper looper (*plugin);
    recordALoop (looper);
    LogWatch log;

    const auto dirtyBefore = plugin->markDirtyRequests.load();
    MemoryOutputStream refused;
    EXPECT_FALSE (saveInto (*plugin, refused));
    const auto lines = log.collect();
    EXPECT_NE (lines.find (loopNotSaved + std::string ("the saves folder ") + (parent / "KW_7_saves").string() + " cannot be created"), std::string::npos)
        << lines;

    // A host that took the project for saved hears that it has changed after all: once, from
    // its main loop after the save returned (a mark inside the save would be undone by a host
    // that marks the project clean when its save ends).
    EXPECT_EQ (plugin->markDirtyRequests.load(), dirtyBefore) << "marked dirty inside the save";
    for (int wait = 0; wait < 200 && plugin->markDirtyRequests.load() == dirtyBefore; ++wait)
        HostedPlugin::pumpAll (10ms);
    HostedPlugin::pumpAll (50ms);
    EXPECT_EQ (plugin->markDirtyRequests.load(), dirtyBefore + 1);
    EXPECT_EQ (plugin->markDirtyOffMainThread.load(), 0);

    // Once the folder can be made the same looper saves, and its state names the loop.
    std::filesystem::remove (parent);
    MemoryOutputStream saved;
    ASSERT_TRUE (saveInto (*plugin, saved));
    EXPECT_GT (loopFileOfState (saved.data).size(), 30u * 512u);
    EXPECT_EQ (log.collect().find (loopNotSaved), std::string::npos);
    HostedPlugin::pumpAll (100ms);
    EXPECT_EQ (plugin->markDirtyRequests.load(), dirtyBefore + 1) << "a whole save marked the project changed";
}

// The saves folder on a disk that is full: the save fails towards the host, says why, and leaves
// no partial file behind; with room again the next save is whole. Runs only inside a mount
// namespace of its own, where the ctest entry mounts a small tmpfs and names it in
// KW7_SMALL_DISK (see cmake/Clap.cmake).
TEST_F (ClapHost, SmallDiskASaveThatRunsOutOfRoomFailsAndLeavesNoPartialFile)
{
    const char* disk = std::getenv ("KW7_SMALL_DISK");
    if (disk == nullptr)
        GTEST_SKIP() << "needs the small disk of its ctest entry (KW7_SMALL_DISK)";

    const auto saves = savesOnTheSmallDisk (disk);

    auto plugin = makePlugin();
    AutomatedLooper looper (*plugin);
    recordALoop (looper);

    // Fill the disk to its last byte.
    const auto filler = std::filesystem::path (disk) / "filler";
    {
        std::ofstream out (filler, std::ios::binary);
        const std::vector<char> chunk (4096, 'x');
        while (out.write (chunk.data(), (std::streamsize) chunk.size()) && out.flush()) {}
    }
    LogWatch log;

    MemoryOutputStream refused;
    EXPECT_FALSE (saveInto (*plugin, refused));
    const auto lines = log.collect();
    EXPECT_NE (lines.find (loopNotSaved + std::string ("the file ") + saves.string()), std::string::npos) << lines;
    EXPECT_NE (lines.find ("the disk may be full"), std::string::npos) << lines;
    EXPECT_TRUE (std::filesystem::is_empty (saves)) << "a partial file was left in the saves folder";

    std::filesystem::remove (filler);
    MemoryOutputStream saved;
    ASSERT_TRUE (saveInto (*plugin, saved));
    EXPECT_GT (loopFileOfState (saved.data).size(), 30u * 512u);
}

namespace
{
/**
    A host's window with the plug-in's editor embedded, read back pixel by pixel: what the
    musician sees, through the ABI and the X server only.
*/
class EmbeddedEditor
{
public:
    EmbeddedEditor (HostedPlugin& p, Display* d) : plugin (p), x (d), gui (p.extension<clap::PluginGui> (clap::extGui))
    {
        // On a desktop the window manager has interned these long before a plug-in opens; the
        // framework reads and writes them without checking, and Xvfb runs no window manager.
        for (const char* atom : { "WM_PROTOCOLS", "WM_STATE", "WM_CHANGE_STATE", "WM_TAKE_FOCUS", "_NET_WM_PING",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL" })
            XInternAtom (x, atom, False);
        parent = XCreateSimpleWindow (x, DefaultRootWindow (x), 0, 0, 1000, 600, 0, 0, 0);
        XMapWindow (x, parent);
        XSync (x, False);
    }

    ~EmbeddedEditor()
    {
        close();
        XDestroyWindow (x, parent);
        XSync (x, False);
    }

    bool open()
    {
        clap::Window window {};
        window.api = clap::windowApiX11;
        window.x11 = parent;
        if (gui == nullptr || ! gui->create (plugin.get(), clap::windowApiX11, false) || ! gui->getSize (plugin.get(), &width, &height)
            || ! gui->setParent (plugin.get(), &window) || ! gui->show (plugin.get()))
            return false;
        isOpen = true;
        return true;
    }

    void close()
    {
        if (! isOpen)
            return;
        gui->destroy (plugin.get());
        isOpen = false;
        HostedPlugin::pumpAll (50ms);
    }

    /** Pixels of white text over the waveform's band (below the top bar, above the controls):
        the loop notice's. Nothing else there is white: the waveform of a playing loop is
        green, its grid lines are white at 30 % opacity, the playhead is dark. */
    int noticeTextPixels() const
    {
        XSync (x, False);
        const int top = (int) height * 130 / 1275, bottom = (int) height * 525 / 1275;
        auto* image = XGetImage (x, parent, 0, top, width, (unsigned) (bottom - top), AllPlanes, ZPixmap);
        if (image == nullptr)
            return -1;
        int white = 0;
        for (int row = 0; row < image->height; ++row)
        {
            for (int column = 0; column < image->width; ++column)
            {
                const auto pixel = XGetPixel (image, column, row);
                const auto channel = [&] (unsigned long mask) {
                    int shift = 0;
                    while (mask != 0 && (mask & 1) == 0)
                        mask >>= 1, ++shift;
                    return (int) ((pixel >> shift) & mask);
                };
                white += channel (image->red_mask) >= 240 && channel (image->green_mask) >= 240 && channel (image->blue_mask) >= 240 ? 1 : 0;
            }
        }
        XDestroyImage (image);
        return white;
    }

    /** Serves the host's loop until the notice is shown (or gone), for up to ten seconds. */
    bool waitForNotice (bool shown) const
    {
        for (int wait = 0; wait < 200; ++wait)
        {
            HostedPlugin::pumpAll (50ms);
            if ((noticeTextPixels() > minimumTextPixels) == shown)
                return true;
        }
        return false;
    }

    /** A left click at the middle of the notice's band, as the X server delivers one to the
        editor's own window. */
    void clickOnNotice()
    {
        ::Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (x, parent, &root, &parentOfParent, &children, &count);
        if (children == nullptr)
            return;
        const auto editor = children[0];
        XFree (children);
        for (const int type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.display = x;
            event.xbutton.window = editor;
            event.xbutton.root = DefaultRootWindow (x);
            event.xbutton.x = (int) width / 2;
            event.xbutton.y = (int) height * 450 / 1275;
            event.xbutton.x_root = event.xbutton.x;
            event.xbutton.y_root = event.xbutton.y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            event.xbutton.time = CurrentTime;
            XSendEvent (x, editor, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
            XFlush (x);
            HostedPlugin::pumpAll (100ms);
        }
    }

    static constexpr int minimumTextPixels = 40;

private:
    HostedPlugin& plugin;
    Display* x;
    const clap::PluginGui* gui;
    ::Window parent = 0;
    std::uint32_t width = 0, height = 0;
    bool isOpen = false;
};
} // namespace

// The saves folder on a full disk, as a DAW's File > Save meets it: the save fails towards the
// host, and the plug-in's own face says so from then on, in the open editor and in one opened
// later, through a click, until a save keeps the loop again.
TEST_F (ClapHost, SmallDiskEditorShowsASaveThatFailedUntilASaveSucceeds)
{
    const char* disk = std::getenv ("KW7_SMALL_DISK");
    if (disk == nullptr)
        GTEST_SKIP() << "needs the small disk of its ctest entry (KW7_SMALL_DISK)";
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no X display: the editor needs one, e.g. under xvfb-run";
    Display* x = XOpenDisplay (nullptr);
    ASSERT_NE (x, nullptr) << "cannot open the X display " << display;

    savesOnTheSmallDisk (disk);

    const auto filler = std::filesystem::path (disk) / "filler";
    const auto fillTheDisk = [&] {
        std::ofstream out (filler, std::ios::binary | std::ios::app);
        const std::vector<char> chunk (4096, 'x');
        while (out.write (chunk.data(), (std::streamsize) chunk.size()) && out.flush()) {}
    };

    {
        auto plugin = makePlugin();
        AutomatedLooper looper (*plugin);
        recordALoop (looper);
        EmbeddedEditor editor (*plugin, x);
        const auto saveFails = [&] {
            MemoryOutputStream stream;
            return ! saveInto (*plugin, stream);
        };

        // Failed with the editor open: shown, and a click does not put it away.
        ASSERT_TRUE (editor.open());
        ASSERT_TRUE (editor.waitForNotice (false)) << "white in the waveform band before any save";
        fillTheDisk();
        EXPECT_TRUE (saveFails());
        EXPECT_TRUE (editor.waitForNotice (true)) << "a failed save is not shown in the open editor";
        editor.clickOnNotice();
        EXPECT_TRUE (editor.waitForNotice (true)) << "a click put away the notice of a save that failed";

        // A save that keeps the loop takes it away.
        std::filesystem::remove (filler);
        MemoryOutputStream saved;
        EXPECT_TRUE (saveInto (*plugin, saved));
        EXPECT_TRUE (editor.waitForNotice (false)) << "still shown after a save that kept the loop";

        // Failed with the editor closed: shown when the editor opens.
        editor.close();
        looper.flip ("Overdub"); // a new loop: the saved file cannot stand in for it
        looper.run (10, 5);
        looper.flip ("Play");
        looper.run (2);
        ASSERT_EQ (looper.state (2), 2.0);
        fillTheDisk();
        EXPECT_TRUE (saveFails());
        ASSERT_TRUE (editor.open());
        EXPECT_TRUE (editor.waitForNotice (true)) << "a save that failed while the editor was closed is not shown when it opens";

        std::filesystem::remove (filler);
        MemoryOutputStream again;
        EXPECT_TRUE (saveInto (*plugin, again));
        EXPECT_TRUE (editor.waitForNotice (false));
    }
    XCloseDisplay (x);
}

// A project whose loop file went missing (deleted, or lost with a disk) opens with its
// parameters, and the log names the missing file instead of leaving a silent empty looper.
TEST_F (ClapHost, AReopenedProjectWhoseLoopFileIsGoneNamesTheFileInTheLog)
{
    std::vector<char> saved;
    {
        auto plugin = makePlugin();
        AutomatedLooper looper (*plugin);
        recordALoop (looper);
        MemoryOutputStream stream;
        ASSERT_TRUE (saveInto (*plugin, stream));
        saved = stream.data;
    }
    const std::string text (saved.begin(), saved.end());
    const auto at = text.find ("filename=\"");
    ASSERT_NE (at, std::string::npos);
    const std::filesystem::path file = text.substr (at + 10, text.find ('"', at + 10) - at - 10);
    ASSERT_TRUE (std::filesystem::remove (file));

    auto plugin = makePlugin();
    LogWatch log;
    MemoryInputStream stream (saved);
    EXPECT_TRUE (plugin->extension<clap::PluginState> (clap::extState)->load (plugin->get(), stream.get()));
    HostedPlugin::pumpAll (50ms);
    EXPECT_EQ (plugin->paramValue (hashOf ("looper_state_control")), 0.0) << "not cleared";
    const auto lines = log.collect();
    EXPECT_NE (lines.find ("The saved loop could not be restored: this file is missing from the saves folder: " + file.filename().string()),
               std::string::npos)
        << lines;
}
