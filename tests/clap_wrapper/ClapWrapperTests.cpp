// The CLAP wrapper driven in-process through its factory, where the processor behind it can be
// looked at: what the host's transport becomes, suspended processing, and the audio thread.

#include "EventList.h"
#include "HostedPlugin.h"

#include "clap/ClapPlugin.h"
#include "clap/ClapPluginFactory.h"
#include "processor/Looper.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
std::unique_ptr<HostedPlugin> makePlugin (double sampleRate = 48000.0)
{
    auto plugin = std::make_unique<HostedPlugin> (*ClapPluginFactory::get(), ClapPluginFactory::pluginId);
    EXPECT_NE (plugin->get(), nullptr);
    EXPECT_TRUE (plugin->init());
    EXPECT_TRUE (plugin->activate (sampleRate, 512));
    return plugin;
}

Looper& looperOf (const HostedPlugin& plugin)
{
    return dynamic_cast<Looper&> (ClapPlugin::processorOf (*plugin.get()));
}

clap::EventTransport makeTransport (std::uint32_t flags)
{
    clap::EventTransport t {};
    t.header = { sizeof (t), 0, clap::coreEventSpaceId, clap::EventType::transport, 0 };
    t.flags = flags;
    t.tempo = 90.0;
    t.songPosBeats = (clap::BeatTime) (2.5 * clap::beatTimeFactor);
    t.timeSigNumerator = 3;
    t.timeSigDenominator = 8;
    return t;
}
} // namespace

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
        auto plugin = makePlugin();
        auto transport = makeTransport (c.flags.value_or (0));
        HostedPlugin::Block block (128);
        EventList in, out;

        plugin->onAudioThread ([&] { plugin->process (block, c.flags ? &transport : nullptr, in, out); });

        const auto& position = looperOf (*plugin).getPositionInfo();
        EXPECT_DOUBLE_EQ (position.bpm, c.bpm);
        EXPECT_EQ (position.timeSigNumerator, c.numerator);
        EXPECT_DOUBLE_EQ (position.ppqPosition, c.ppq);
    }
}

TEST (ClapWrapper, transportEventInTheBlockReplacesTheProcessTransport)
{
    auto plugin = makePlugin();
    auto transport = makeTransport (0);
    auto event = makeTransport (clap::TransportFlags::hasTempo);
    event.tempo = 133.0;

    EventList withTransport, out;
    withTransport.addParamValue (0, 0.0); // an unknown parameter id is ignored
    withTransport.output()->tryPush (withTransport.output(), &event.header);

    HostedPlugin::Block block (64);
    plugin->onAudioThread ([&] { plugin->process (block, &transport, withTransport, out); });
    EXPECT_DOUBLE_EQ (looperOf (*plugin).getPositionInfo().bpm, 133.0);
}

TEST (ClapWrapper, suspendedProcessorGivesSilenceUntilResumed)
{
    auto plugin = makePlugin();
    auto& looper = looperOf (*plugin);
    HostedPlugin::Block block (256);
    EventList in, out;

    for (std::uint32_t i = 0; i < block.frames; ++i)
    {
        block.in[0][i] = 0.5f;
        block.in[1][i] = -0.5f;
    }

    // Past the 25 ms fade-in that follows start-up.
    for (int i = 0; i < 8; ++i)
        plugin->onAudioThread ([&] { plugin->process (block, nullptr, in, out); });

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

TEST (ClapWrapper, processAllocatesNothingWithNotesMidiAndTransport)
{
    auto plugin = makePlugin();
    auto transport = makeTransport (clap::TransportFlags::hasTempo | clap::TransportFlags::hasBeatsTimeline
                                    | clap::TransportFlags::isPlaying);
    HostedPlugin::Block block (512);
    EventList in, out;

    for (std::uint32_t t = 0; t < 512; t += 8)
    {
        in.addNote (clap::EventType::noteOn, 28 + (int) (t % 40), 0.7, t, (int) (t % 16));
        in.addNote (clap::EventType::noteOff, 28 + (int) (t % 40), 0.0, t + 4);
        in.addMidi (0x90, 40, 100, t + 2);
    }

    plugin->onAudioThread ([&]
    {
        plugin->process (block, &transport, in, out); // warm-up

        AllocationCounter counter;
        for (int n = 0; n < 8; ++n)
        {
            transport.songPosBeats += (clap::BeatTime) (0.02 * clap::beatTimeFactor);
            plugin->process (block, &transport, in, out);
        }
        EXPECT_EQ (counter.count(), 0u);
    });
}

TEST (ClapWrapper, ownChangesReportedWhileProcessingAndNotEchoedBack)
{
    // The processor side changing a value itself (as the controller publishes the looper state,
    // or the settings panel a setting), while the host is processing.
    auto plugin = makePlugin();
    auto& looper = looperOf (*plugin);
    auto* quantize = looper.parameters.getParameter ("looq_quantize");
    ASSERT_NE (quantize, nullptr);
    const auto id = [] (const char* text)
    {
        std::uint32_t h = 0;
        for (auto* c = text; *c != 0; ++c)
            h = h * 31u + (unsigned char) *c;
        return h;
    }("looq_quantize");

    HostedPlugin::Block block (64);
    EventList none, reported;

    quantize->setValueNotifyingHost (quantize->convertTo0to1 (6.0f));
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, none, reported); });
    EXPECT_EQ (reported.valuesFor (id), std::vector<double> { 6.0 });

    quantize->setValueNotifyingHost (quantize->convertTo0to1 (2.0f));
    int changesSeen = 0;
    juce::ParameterAttachment watcher (*quantize, [&] (float) { ++changesSeen; });

    // The host sends back the stale value before it has heard of the new one.
    EventList echo;
    echo.addParamValue (id, 6.0);
    reported.clear();
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, echo, reported); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (looper.parameters.getRawParameterValue ("looq_quantize")->load(), 2.0f);
    EXPECT_EQ (changesSeen, 0);
    EXPECT_EQ (reported.valuesFor (id), std::vector<double> { 2.0 });
}
