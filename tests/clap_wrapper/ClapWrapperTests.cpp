// The CLAP wrapper driven in-process through its factory, where the processor behind it can be
// looked at: what the host's transport becomes, suspended processing, and the audio thread.

#include "EventList.h"
#include "HostedPlugin.h"
#include "MemoryStreams.h"

#include "clap/ClapParameters.h"
#include "clap/ClapPlugin.h"
#include "clap/ClapPluginFactory.h"
#include "clap/ClapStreams.h"
#include "processor/Looper.h"
#include "support/AllocationCounter.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Builds the wrapper through the factory, then calls init and activate at the given rate with at
// most 512 frames. Failures are non-fatal expectations, so the test carries on with whatever
// object was made.
std::unique_ptr<HostedPlugin> makePlugin (double sampleRate = 48000.0)
{
    auto plugin = std::make_unique<HostedPlugin> (*ClapPluginFactory::get(), ClapPluginFactory::pluginId);
    EXPECT_NE (plugin->get(), nullptr);
    EXPECT_TRUE (plugin->init());
    EXPECT_TRUE (plugin->activate (sampleRate, 512));
    return plugin;
}

// Reaches past the CLAP interface to the processor behind the plugin. The reference dynamic_cast
// throws std::bad_cast if that processor is not a Looper.
Looper& looperOf (const HostedPlugin& plugin)
{
    return dynamic_cast<Looper&> (ClapPlugin::processorOf (*plugin.get()));
}

// Every field differs from the fallbacks checked below (90 BPM, 3/8, beat 2.5), so each checked
// value shows whether that field was taken. Only the given flags say which fields the host claims
// are valid.
clap::EventTransport makeTransport (std::uint32_t flags)
{
    clap::EventTransport t {};
    // Size, time 0, core event space, transport type, no flags.
    t.header = { sizeof (t), 0, clap::coreEventSpaceId, clap::EventType::transport, 0 };
    t.flags = flags;
    t.tempo = 90.0;
    // Beat times are fixed point: 2.5 beats is 2.5 times beatTimeFactor.
    t.songPosBeats = (clap::BeatTime) (2.5 * clap::beatTimeFactor);
    t.timeSigNumerator = 3;
    t.timeSigDenominator = 8;
    return t;
}
} // namespace

// Each case runs one block on a fresh instance and reads the looper's position info. A field the
// host did not flag falls back to 120 BPM, 4 beats to the bar and position 0.
TEST (ClapWrapper, hostTransportBecomesThePlayHeadWithFallbacksForMissingFields)
{
    using namespace clap::TransportFlags;

    struct Case
    {
        const char* name;
        std::optional<std::uint32_t> flags; // none: the host runs no transport
        double bpm;
        int numerator;
        double ppq;
    };

    // A flagged field takes makeTransport's value and an unflagged one the fallback. For example,
    // "tempo only" gives 90 BPM but keeps numerator 4 and ppq 0.
    const Case cases[] {
        { "no transport", std::nullopt, 120.0, 4, 0.0 },
        { "nothing flagged", 0u, 120.0, 4, 0.0 },
        { "tempo only", hasTempo, 90.0, 4, 0.0 },
        { "time signature only", hasTimeSignature, 120.0, 3, 0.0 },
        { "beats only", hasBeatsTimeline, 120.0, 4, 2.5 },
        { "everything", hasTempo | hasTimeSignature | hasBeatsTimeline | hasSecondsTimeline, 90.0, 3, 2.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh plug-in per case, so no earlier case's transport can linger in the position
        // info.
        auto plugin = makePlugin();
        auto transport = makeTransport (c.flags.value_or (0));
        HostedPlugin::Block block (128);
        EventList in, out;

        // With no flags at all, a null transport pointer is passed, so the flags built above go
        // unused.
        plugin->onAudioThread ([&] { plugin->process (block, c.flags ? &transport : nullptr, in, out); });

        const auto& position = looperOf (*plugin).getPositionInfo();
        EXPECT_DOUBLE_EQ (position.bpm, c.bpm);
        EXPECT_EQ (position.timeSigNumerator, c.numerator);
        EXPECT_DOUBLE_EQ (position.ppqPosition, c.ppq);
    }
}

// The process transport flags no tempo, while the event in the block flags 133 BPM. The position
// info must show 133, so the event overrides the transport passed to process.
TEST (ClapWrapper, transportEventInTheBlockReplacesTheProcessTransport)
{
    auto plugin = makePlugin();
    auto transport = makeTransport (0);
    auto event = makeTransport (clap::TransportFlags::hasTempo);
    event.tempo = 133.0;

    EventList withTransport, out;
    withTransport.addParamValue (0, 0.0); // an unknown parameter id is ignored
    // Pushed through the list's output interface after the parameter event, so the transport is
    // not the block's first event.
    withTransport.output()->tryPush (withTransport.output(), &event.header);

    HostedPlugin::Block block (64);
    plugin->onAudioThread ([&] { plugin->process (block, &transport, withTransport, out); });
    EXPECT_DOUBLE_EQ (looperOf (*plugin).getPositionInfo().bpm, 133.0);
}

// Suspending the looper must zero the whole output block. Resuming must give back the input
// unchanged: left at 0.5, right at -0.5.
TEST (ClapWrapper, suspendedProcessorGivesSilenceUntilResumed)
{
    auto plugin = makePlugin();
    auto& looper = looperOf (*plugin);
    HostedPlugin::Block block (256);
    EventList in, out;

    // A constant non-zero input, so a silent output can only come from the suspension.
    for (std::uint32_t i = 0; i < block.frames; ++i)
    {
        block.in[0][i] = 0.5f;
        block.in[1][i] = -0.5f;
    }

    // Past the 25 ms fade-in that follows start-up.
    for (int i = 0; i < 8; ++i)
        plugin->onAudioThread ([&] { plugin->process (block, nullptr, in, out); });

    // Takes effect on the very next process call, which must already be silent.
    looper.suspendProcessing (true);
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, in, out); });

    for (int ch = 0; ch < 2; ++ch)
        for (auto sample : block.out[ch])
            ASSERT_EQ (sample, 0.0f);

    looper.suspendProcessing (false);
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, in, out); });
    EXPECT_EQ (block.out[0], block.in[0]);
    EXPECT_EQ (block.out[1], block.in[1]);
}

// Eight blocks, each with 64 note-ons, 64 note-offs, 64 raw MIDI messages and a moving transport,
// must make no heap allocation once a warm-up block has run.
TEST (ClapWrapper, processAllocatesNothingWithNotesMidiAndTransport)
{
    auto plugin = makePlugin();
    auto transport = makeTransport (clap::TransportFlags::hasTempo | clap::TransportFlags::hasBeatsTimeline
                                    | clap::TransportFlags::isPlaying);
    HostedPlugin::Block block (512);
    EventList in, out;

    for (std::uint32_t t = 0; t < 512; t += 8)
    {
        // Keys cycle through 28..67. The last argument alternates between 0 and 8 because t steps
        // by 8; for example, t = 16 gives key 44 and 0.
        in.addNote (clap::EventType::noteOn, 28 + (int) (t % 40), 0.7, t, (int) (t % 16));
        in.addNote (clap::EventType::noteOff, 28 + (int) (t % 40), 0.0, t + 4);
        in.addMidi (0x90, 40, 100, t + 2);
    }

    plugin->onAudioThread ([&]
    {
        plugin->process (block, &transport, in, out); // warm-up

        // Counting starts after the warm-up block, so only the eight blocks below are counted.
        AllocationCounter counter;
        for (int n = 0; n < 8; ++n)
        {
            // Moves the position 0.02 beats per block, so each block sees a changed transport
            // rather than a repeat.
            transport.songPosBeats += (clap::BeatTime) (0.02 * clap::beatTimeFactor);
            plugin->process (block, &transport, in, out);
        }
        EXPECT_EQ (counter.count(), 0u);
    });
}

// A value the processor sets itself must be reported to the host. The host echoing that report
// back must not be applied as a request. A real host event with the same value must be applied and
// not reported back.
TEST (ClapWrapper, ownChangesReportedWhileProcessingAndNotEchoedBack)
{
    // The processor side changing a value itself (as the controller publishes the looper state,
    // or the settings panel a setting), while the host is processing.
    auto plugin = makePlugin();
    auto& looper = looperOf (*plugin);
    auto* quantize = looper.parameters.getParameter ("looq_quantize");
    ASSERT_NE (quantize, nullptr);
    // The CLAP id is computed here as a base-31 polynomial hash of the string id, wrapping in 32
    // bits. For example, "ab" gives 97 * 31 + 98 = 3105.
    const auto id = [] (const char* text)
    {
        std::uint32_t h = 0;
        for (auto* c = text; *c != 0; ++c)
            h = h * 31u + (unsigned char) *c;
        return h;
    }("looq_quantize");

    HostedPlugin::Block block (64);
    EventList none, reported;

    // Set from the processor side to step 6; the next block must report exactly one value, 6.
    quantize->setValueNotifyingHost (quantize->convertTo0to1 (6.0f));
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, none, reported); });
    EXPECT_EQ (reported.valuesFor (id), std::vector<double> { 6.0 });

    // Changed to 2 before the echo of 6 arrives, so the echo is stale. The watcher is attached
    // after this change, so it counts only later changes.
    quantize->setValueNotifyingHost (quantize->convertTo0to1 (2.0f));
    int changesSeen = 0;
    juce::ParameterAttachment watcher (*quantize, [&] (float) { ++changesSeen; });

    // The host hands the first report back, late, as it was sent: it is not a request.
    EventList echo;
    // Only the 6 has been reported so far; the 2 is reported by the next block.
    ASSERT_EQ (reported.size(), 1u);
    const auto firstReport = reported.eventsOfType<clap::EventParamValue> (clap::EventType::paramValue).front();
    // A copy of the report, header and all, so it carries the same id and value 6 the plug-in
    // sent.
    echo.output()->tryPush (echo.output(), &firstReport.header);
    reported.clear();
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, echo, reported); });
    // Whatever the block handed to the message thread has arrived: a change would have.
    ASSERT_TRUE (deliverPostedMessages());

    // The stale 6 must not overwrite the newer 2, the watcher must see no change, and this block
    // must report the pending 2.
    EXPECT_EQ (looper.parameters.getRawParameterValue ("looq_quantize")->load(), 2.0f);
    EXPECT_EQ (changesSeen, 0);
    EXPECT_EQ (reported.valuesFor (id), std::vector<double> { 2.0 });

    // The same value as a host event of its own is the host's request, however soon it comes.
    EventList request;
    // The same id and value 6 as the echo, but built as a fresh host event.
    request.addParamValue (id, 6.0);
    reported.clear();
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, request, reported); });
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (looper.parameters.getRawParameterValue ("looq_quantize")->load(), 6.0f);
    EXPECT_EQ (changesSeen, 1);
    EXPECT_TRUE (reported.valuesFor (id).empty()) << "the host's own change was reported back to it";
}

// Each case activates a fresh, initialised instance, checks activate's answer, then processes a
// one-frame block. That block must continue when activation was accepted and give an error when it
// was refused.
TEST (ClapWrapper, activateRefusesWhatCannotRunAndAcceptsTheWholeRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Accepted: rates 8000 to 768000 Hz and 1 to 2^18 frames. 7999 and 768001 Hz sit just outside
    // the rate range, and 262145 frames is one past the largest size.
    const struct
    {
        double rate;
        std::uint32_t maxFrames;
        bool accepted;
    } cases[] {
        { nan, 512, false }, { inf, 512, false }, { -inf, 512, false }, { 0.0, 512, false }, { -48000.0, 512, false },
        { 7999.0, 512, false }, { 768001.0, 512, false }, { 1.0e12, 512, false },
        { 48000.0, 0, false }, { 48000.0, (1u << 18) + 1, false }, { 48000.0, 0x7fffffffu, false }, { 48000.0, 0xffffffffu, false },
        { 8000.0, 1, true }, { 768000.0, 64, true }, { 44100.0, 1u << 18, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.maxFrames) + " frames");
        HostedPlugin plugin (*ClapPluginFactory::get(), ClapPluginFactory::pluginId);
        ASSERT_TRUE (plugin.init());
        EXPECT_EQ (plugin.activate (c.rate, c.maxFrames), c.accepted);

        // Refused: not active, so a block is an error and nothing was prepared.
        HostedPlugin::Block block (1);
        EventList in, out;
        // Processed even after a refused activation, to check that the wrapper answers with an
        // error instead of running.
        const auto status = plugin.process (block, nullptr, in, out);
        EXPECT_EQ (status, c.accepted ? clap::ProcessStatus::continueProcessing : clap::ProcessStatus::error);
    }
}

// Huge positive and negative values sent to a stepped parameter must clamp to its nearest end, 8
// or 0. Both the stored value and the text given for the raw value must match that end.
TEST (ClapWrapper, aSteppedValueBeyondTheIntRangeIsClampedNotConverted)
{
    auto plugin = makePlugin();
    const auto quantize = ClapParameters::idForString ("looq_quantize"); // nine choices, 0..8

    // 2147483648 is one past the largest 32-bit int, 4294967296 is 2^32, and 1e300 is beyond any
    // integer type.
    for (const double value : { 2147483648.0, 1.0e10, 1.0e300, 4294967296.0 })
    {
        SCOPED_TRACE (value);
        EventList in, out;
        // Reset to 0 first, so the clamp to 8 is a visible change. flushParams applies events
        // without an audio block.
        in.addParamValue (quantize, 0.0);
        plugin->flushParams (in, out);
        in.clear();
        in.addParamValue (quantize, value);
        plugin->flushParams (in, out);
        EXPECT_EQ (plugin->paramValue (quantize), 8.0);
        EXPECT_EQ (plugin->paramText (quantize, value), plugin->paramText (quantize, 8.0));

        in.clear();
        in.addParamValue (quantize, -value);
        plugin->flushParams (in, out);
        EXPECT_EQ (plugin->paramValue (quantize), 0.0);
        EXPECT_EQ (plugin->paramText (quantize, -value), plugin->paramText (quantize, 0.0));
    }
}

namespace
{
/** A host stream whose every call throws, as a C++ host's callback might. */
std::int64_t throwingRead (const clap::InputStream*, void*, std::uint64_t) { throw std::bad_alloc(); }
// Throws std::runtime_error, while the read throws std::bad_alloc, so both kinds of exception are
// thrown at the plug-in.
std::int64_t throwingWrite (const clap::OutputStream*, const void*, std::uint64_t) { throw std::runtime_error ("disk full"); }

/** A stream that never ends: every read hands out a full buffer of 'x'. */
std::int64_t endlessRead (const clap::InputStream* stream, void* buffer, std::uint64_t size)
{
    // Fills the whole request and adds its size to the counter behind ctx, so the test can bound
    // how much was read.
    std::memset (buffer, 'x', (std::size_t) size);
    *static_cast<std::uint64_t*> (stream->ctx) += size;
    return (std::int64_t) size;
}
} // namespace

// Loads that cannot succeed must return false and leave quantize at its default 3. An endless
// stream must be cut off near maxStateBytes. Throwing host callbacks must not leak exceptions. A
// valid state must still load afterwards.
TEST (ClapWrapper, stateLoadReportsFailureForWhatItCannotTakeAndNothingThrowsIntoTheHost)
{
    auto plugin = makePlugin();
    const auto* state = plugin->extension<clap::PluginState> (clap::extState);
    ASSERT_NE (state, nullptr);
    const auto quantize = ClapParameters::idForString ("looq_quantize");

    // A valid state of another instance: looq_quantize 6.
    std::vector<char> valid;
    {
        // A separate instance, so the one under test keeps its default quantize until the valid
        // state is loaded.
        auto source = makePlugin();
        EventList in, out;
        in.addParamValue (quantize, 6.0);
        source->flushParams (in, out);
        MemoryOutputStream saved;
        ASSERT_TRUE (source->extension<clap::PluginState> (clap::extState)->save (source->get(), saved.get()));
        valid = saved.data;
    }
    ASSERT_GT (valid.size(), 100u);

    const struct
    {
        const char* what;
        std::vector<char> bytes;
    } unreadable[] {
        { "100 bytes of x", std::vector<char> (100, 'x') },
        { "half a valid state", std::vector<char> (valid.begin(), valid.begin() + (std::ptrdiff_t) valid.size() / 2) },
        { "a valid state without its first byte", std::vector<char> (valid.begin() + 1, valid.end()) },
    };

    for (const auto& c : unreadable)
    {
        SCOPED_TRACE (c.what);
        MemoryInputStream stream (c.bytes);
        EXPECT_FALSE (state->load (plugin->get(), stream.get()));
        // 3 is quantize's value in a fresh instance; any other value means part of a broken state
        // was applied.
        EXPECT_EQ (plugin->paramValue (quantize), 3.0) << "something was applied";
    }

    // A stream that never ends is refused once it holds more than any state could.
    std::uint64_t handedOut = 0;
    // ctx points at handedOut, which endlessRead increases by every read's size.
    clap::InputStream endless { &handedOut, endlessRead };
    EXPECT_FALSE (state->load (plugin->get(), &endless));
    // Allows 65536 bytes (1 << 16) beyond maxStateBytes before the load must have given up.
    EXPECT_LE (handedOut, (std::uint64_t) ClapStreams::maxStateBytes + (1u << 16));

    // A host callback that throws: the call fails, and the exception stays on this side.
    clap::InputStream throwsOnRead { nullptr, throwingRead };
    clap::OutputStream throwsOnWrite { nullptr, throwingWrite };
    // Wrapping EXPECT_FALSE in EXPECT_NO_THROW checks both that the call returns false and that no
    // exception reaches this caller.
    EXPECT_NO_THROW (EXPECT_FALSE (state->load (plugin->get(), &throwsOnRead)));
    EXPECT_NO_THROW (EXPECT_FALSE (state->save (plugin->get(), &throwsOnWrite)));

    // And the valid one still loads.
    MemoryInputStream stream (valid);
    // Loaded after all the failures, showing the failed loads left the instance able to take a
    // state.
    EXPECT_TRUE (state->load (plugin->get(), stream.get()));
    EXPECT_EQ (plugin->paramValue (quantize), 6.0);
}
