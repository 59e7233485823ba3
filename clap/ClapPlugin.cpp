/*
 * Wraps a JUCE audio processor as a CLAP plug-in. create builds an instance whose plugin table,
 * like the static extension tables that getExtension returns, routes host calls through a guard to
 * member functions. Init connects the parameters, the editor and the event loop to the host, and
 * activate prepares the processor for a bounded rate and block size. Each process call copies the
 * input onto the output, turns input events into parameter changes, MIDI and transport, runs the
 * processor in place and reports its parameter changes back. Saving and loading go through the
 * looper when the processor is one, and each load is bracketed as a host restore.
 */
#include "clap/ClapPlugin.h"

#include "clap/ClapCallGuard.h"
#include "clap/ClapStreams.h"
#include "kit/ClapProperties.h"
#include "processor/Looper.h"

#include <cstring>

namespace
{
std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    // The processor copies this flag while it is constructed: it is the CLAP build.
    kit::ClapProperties::setCreatingForClap (true);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // Cleared right after construction, so the flag is set only while this one processor is being
    // built.
    kit::ClapProperties::setCreatingForClap (false);
    return processor;
}

// The input and output ids differ so that each main port can name the other as its in-place pair.
constexpr clap::Id inputPortId = 0;
constexpr clap::Id outputPortId = 1;
// The note port is listed by its own extension, so its id may equal the input port's.
constexpr clap::Id notePortId = 0;

// Room for many note and MIDI events per block without growing on the audio thread.
constexpr int midiBufferBytes = 16384;

// What activate accepts. The rates span every audio interface and host in use (8 kHz telephony
// to 768 kHz); beyond them the loop's longest length no longer fits its sample counters. A
// block of 2^18 frames is over five seconds at 48 kHz, far beyond any host's block, while the
// scratch buffers sized for it stay a few megabytes.
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;
constexpr std::uint32_t largestBlock = 1u << 18;

// The main-port layouts a host may choose between, by id: the channel count.
struct PortsConfig
{
    // The id is what selectPortsConfig receives from the host; the channel count sets both the
    // input and the output layout.
    clap::Id id;
    const char* name;
    const char* portType;
    int channels;
};

// Ids are matched by search in selectPortsConfig, so index and id need not agree: index 0 is id 2.
constexpr PortsConfig portsConfigs[] {
    { 2, "Stereo", clap::portStereo, 2 },
    { 1, "Mono", clap::portMono, 1 },
};
} // namespace

//==============================================================================
const clap::Plugin* ClapPlugin::create (const clap::Host& host, const clap::PluginDescriptor& descriptor)
{
    // If construction throws, the guard hands the host a null plugin instead of a half-built one.
    return clap::guardedCall<> (nullptr, [&]() -> const clap::Plugin*
    {
        // From here the instance owns itself until the host's destroy deletes it; the host only
        // ever holds the address of its plugin member.
        auto* instance = new ClapPlugin (host, descriptor);
        return &instance->plugin;
    });
}

ClapPlugin::ClapPlugin (const clap::Host& h, const clap::PluginDescriptor& descriptor)
    : host (h),
      processor (createProcessor()),
      parameters (*processor, h),
      editorHost (*processor, h)
{
    // The play head is a member, so the processor reads from it the transport set for each block
    // for as long as the instance lives.
    processor->setPlayHead (&playHead);

    // Every call the host makes lands in a guard: nothing thrown inside reaches the host.
    using clap::guardedCall;
    plugin.desc = &descriptor;
    // Points back at this instance, so that each callback below can reach it from the plugin
    // pointer alone.
    plugin.pluginData = this;
    plugin.init = [] (const clap::Plugin* p) { return guardedCall (false, [&] { return from (p).init(); }); };
    plugin.destroy = [] (const clap::Plugin* p)
    {
        // Destroyed from a host's exit handler after the library's statics are gone: the
        // processor's teardown would run into JUCE's freed statics. The process is ending.
        if (! ClapEventLoop::isFinalising())
            guardedCall ([&] { delete &from (p); });
    };
    plugin.activate = [] (const clap::Plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
    { return guardedCall (false, [&] { return from (p).activate (rate, minFrames, maxFrames); }); };
    plugin.deactivate = [] (const clap::Plugin* p) { guardedCall ([&] { from (p).deactivate(); }); };
    // These two only store flags. While processing is set, the parameters leave their changes to
    // the next process call instead of asking for a flush.
    plugin.startProcessing = [] (const clap::Plugin* p)
    {
        auto& self = from (p);
        self.processing.store (true);
        self.parameters.setProcessing (true);
        return true;
    };
    plugin.stopProcessing = [] (const clap::Plugin* p)
    {
        auto& self = from (p);
        self.processing.store (false);
        self.parameters.setProcessing (false);
    };
    plugin.reset = [] (const clap::Plugin* p) { guardedCall ([&] { from (p).processor->reset(); }); };
    // A null process struct is answered with an error without touching the instance.
    plugin.process = [] (const clap::Plugin* p, const clap::Process* process)
    {
        return guardedCall (clap::ProcessStatus::error, [&]
        { return process != nullptr ? from (p).process (*process) : clap::ProcessStatus::error; });
    };
    plugin.getExtension = [] (const clap::Plugin* p, const char* id)
    { return guardedCall<> (nullptr, [&]() -> const void* { return from (p).getExtension (id); }); };
    plugin.onMainThread = [] (const clap::Plugin* p) { guardedCall ([&] { from (p).onMainThread(); }); };
}

ClapPlugin::~ClapPlugin()
{
    editorHost.destroy(); // the editor goes before the processor
    ClapEventLoop::detach (plugin);

    // A host may destroy an active plug-in without deactivating it; the resources prepared by
    // activate are released here in that case.
    if (active)
        processor->releaseResources();
}

bool ClapPlugin::init()
{
    parameters.connectToHost();
    editorHost.connectToHost();
    ClapEventLoop::attach (plugin, host);

    // The state extension is kept only when it offers markDirty, the one call made through it, so
    // later code needs just a null check.
    hostState = static_cast<const clap::HostState*> (host.getExtension (&host, clap::extState));
    if (hostState != nullptr && hostState->markDirty == nullptr)
        hostState = nullptr;
    return true;
}

//==============================================================================
bool ClapPlugin::activate (double rate, std::uint32_t, std::uint32_t maximumFrames)
{
    // Written so that a NaN rate fails too.
    const bool rateRuns = rate >= lowestSampleRate && rate <= highestSampleRate;

    // A second activate without a deactivate, a block size of zero and one above 2^18 are all
    // refused: 44100 Hz with 512 frames passes, 4000 Hz does not.
    if (active || ! rateRuns || maximumFrames == 0 || maximumFrames > largestBlock)
        return false;

    sampleRate = rate;
    maxFrames = maximumFrames;
    // The MIDI buffer gets its room here, off the audio thread, so that process only clears and
    // fills it.
    midi.ensureSize (midiBufferBytes);

    // Single precision matches process, which hands the processor only the host's 32-bit buffers.
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->setNonRealtime (false);
    processor->prepareToPlay (rate, (int) maximumFrames);
    // Set only after prepareToPlay returns, so a throw there leaves the plug-in inactive and the
    // guard answers false.
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    if (! active)
        return;

    processor->releaseResources();
    active = false;
}

std::int32_t ClapPlugin::process (const clap::Process& block)
{
    // A block longer than the maximum given to activate would exceed what prepareToPlay was told
    // to expect, so it is refused.
    if (! active || block.framesCount > maxFrames)
        return clap::ProcessStatus::error;

    const auto frames = block.framesCount;

    // Set before the input events, so a transport event inside the block replaces it before the
    // processor runs.
    playHead.setTransport (block.transport, sampleRate);
    midi.clear();
    // Events come before the audio: parameter values are already applied and the MIDI carries its
    // offsets when processBlock runs.
    handleInputEvents (block.inEvents, frames);

    // Without frames or an output buffer the processor does not run, yet parameter changes are
    // still reported below.
    if (frames > 0 && block.audioOutputsCount > 0 && block.audioOutputs != nullptr
        && block.audioOutputs[0].data32 != nullptr)
    {
        auto& output = block.audioOutputs[0];
        const auto* input = block.audioInputsCount > 0 && block.audioInputs != nullptr
                                && block.audioInputs[0].data32 != nullptr
                              ? &block.audioInputs[0]
                              : nullptr;
        // At most 32 channels are handed on: a host port of 40 channels gives the processor 32.
        const auto channels = (int) std::min<std::uint32_t> (output.channelCount, 32);

        // The processor works in place on the output: bring the input over when the host
        // gave separate buffers, silence where it gave none.
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* dest = output.data32[ch];
            // Channels beyond the input's count have no source and become silence: a mono input
            // under a stereo output leaves channel 1 zeroed.
            const auto* source = input != nullptr && (std::uint32_t) ch < input->channelCount ? input->data32[ch] : nullptr;

            if (source == nullptr)
                std::memset (dest, 0, frames * sizeof (float));
            else if (source != dest)
                std::memcpy (dest, source, frames * sizeof (float));
        }

        // No output channel is flagged to the host as constant.
        output.constantMask = 0;
        // The view refers to the host's buffers; the processor writes straight into them.
        blockView.setDataToReferTo (output.data32, channels, (int) frames);

        // A suspended processor yields a silent block instead of running.
        if (processor->isSuspended())
            blockView.clear();
        else
            processor->processBlock (blockView, midi);
    }

    // Reported even when no audio ran, so the processor's changes go out on every process call.
    parameters.writeOutputEvents (block.outEvents);
    return clap::ProcessStatus::continueProcessing;
}

void ClapPlugin::handleInputEvents (const clap::InputEvents* events, std::uint32_t frames)
{
    // An event list without its functions is treated as empty.
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto count = events->size (events);

    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* event = events->get (events, i);

        if (event == nullptr || event->spaceId != clap::coreEventSpaceId)
            continue;

        switch (event->type)
        {
            // Parameters checks the event's size itself before reading it as a value change.
            case clap::EventType::paramValue:
                parameters.handleEvent (*event);
                break;

            case clap::EventType::noteOn:
            case clap::EventType::noteOff:
            case clap::EventType::midi:
                handleNoteEvent (*event, frames);
                break;

            case clap::EventType::transport:
                // The processor reads its play head once, at the start of the block.
                if (event->size >= sizeof (clap::EventTransport))
                    playHead.setTransport (reinterpret_cast<const clap::EventTransport*> (event), sampleRate);
                break;

            default:
                break;
        }
    }
}

void ClapPlugin::handleNoteEvent (const clap::EventHeader& event, std::uint32_t frames)
{
    // Event times are clamped into the block: with 256 frames a time of 300 becomes offset 255,
    // and an empty block puts every event at 0.
    const auto offset = (int) std::min (event.time, frames > 0 ? frames - 1 : 0);

    if (event.type == clap::EventType::midi)
    {
        if (event.size < sizeof (clap::EventMidi))
            return;

        const auto& message = reinterpret_cast<const clap::EventMidi&> (event);
        const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (message.data[0]);

        // Only a message with a status byte (high bit set) that does not open SysEx, and of at
        // most three bytes, is passed on.
        if (message.data[0] >= 0x80 && message.data[0] != 0xf0 && length <= 3)
            midi.addEvent (message.data, length, offset);

        return;
    }

    if (event.size < sizeof (clap::EventNote))
        return;

    const auto& note = reinterpret_cast<const clap::EventNote&> (event);

    // Keys outside MIDI's 0..127 have no MIDI note and are dropped.
    if (note.key < 0 || note.key > 127)
        return;

    // CLAP channels count from 0 and JUCE's from 1: channel 0 becomes 1, and any channel outside
    // 0..15 falls back to 1.
    const auto channel = note.channel >= 0 && note.channel < 16 ? note.channel + 1 : 1;
    // A non-finite velocity becomes 0, and the rest are clamped to 0..1.
    const auto velocity = std::isfinite (note.velocity) ? juce::jlimit (0.0, 1.0, note.velocity) : 0.0;

    if (event.type == clap::EventType::noteOn)
    {
        // A soft but real note-on must not round down to velocity 0, which means note-off in MIDI.
        const auto byte = (juce::uint8) (velocity > 0.0 ? juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0)) : 0);
        midi.addEvent (juce::MidiMessage::noteOn (channel, note.key, byte), offset);
    }
    else
    {
        // The note-off takes the clamped velocity as a float, with no rounding.
        midi.addEvent (juce::MidiMessage::noteOff (channel, note.key, (float) velocity), offset);
    }
}

void ClapPlugin::onMainThread()
{
    // The parameters ask for a flush when their changes are waiting; then the event loop runs its
    // main-thread work.
    parameters.onMainThread();
    ClapEventLoop::onMainThread (plugin);
}

//==============================================================================
bool ClapPlugin::saveState (const clap::OutputStream& stream)
{
    juce::MemoryBlock state;

    // A state that leaves the loop out is a failed save: the host must not keep it as the
    // project's, believing the loop is in it (the processor has logged why).
    bool whole = true;
    // The looper says whether the loop made it into the state; any other processor's state always
    // counts as whole.
    if (auto* looper = dynamic_cast<Looper*> (processor.get()))
        whole = looper->saveState (state);
    else
        processor->getStateInformation (state);

    // A host that meets a failed save may still take the project for saved (one writes it
    // without the plug-in's state and marks it clean). Once the save has returned, the project
    // is marked as changed again, so the host offers to save it and asks before closing it.
    if (! whole && hostState != nullptr)
        failedSaveReport.triggerAsyncUpdate();

    // An empty state is a failed save too: a whole save of zero bytes returns false without
    // writing anything.
    return whole && state.getSize() > 0 && ClapStreams::writeAll (stream, state.getData(), state.getSize());
}

void ClapPlugin::FailedSaveReport::handleAsyncUpdate()
{
    // JUCE's message thread is the host's main thread (see ClapEventLoop), where mark_dirty
    // belongs. Not the host's on_main_thread callback: some hosts never make it.
    if (plugin.hostState != nullptr)
        plugin.hostState->markDirty (&plugin.host);
}

bool ClapPlugin::loadState (const clap::InputStream& stream)
{
    juce::MemoryBlock state;

    // An unreadable or empty stream fails before the restore bracket opens, so nothing is compared
    // and no rescan is asked for.
    if (! ClapStreams::readAll (stream, state) || state.getSize() == 0)
        return false;

    // Everything the load changes is what the host itself just restored: none of it goes back
    // to the host as a change of the plug-in's own; a load that changed values asks the host
    // to read them again (whether or not it was accepted).
    bool accepted = false;
    parameters.beginHostRestore();
    // The guard closes the bracket on every path, a throw from restoreState included, so the
    // restore flag never stays set.
    const juce::ScopeGuard restored { [&] { parameters.endHostRestore(); } };

    if (auto* looper = dynamic_cast<Looper*> (processor.get()))
    {
        accepted = looper->restoreState (state.getData(), (int) state.getSize());
    }
    else
    {
        // setStateInformation gives no result, so the load counts as accepted.
        processor->setStateInformation (state.getData(), (int) state.getSize());
        accepted = true;
    }

    return accepted;
}

//==============================================================================
std::uint32_t ClapPlugin::audioPortCount (bool isInput) const
{
    // One port at most per direction, however many buses the processor has: two input buses still
    // show as one port.
    return (isInput ? processor->getBusCount (true) : processor->getBusCount (false)) > 0 ? 1u : 0u;
}

bool ClapPlugin::audioPortInfo (std::uint32_t index, bool isInput, clap::AudioPortInfo& info) const
{
    // Only the first bus is ever described, matching the single port that audioPortCount reports.
    auto* bus = processor->getBus (isInput, 0);

    if (index != 0 || bus == nullptr)
        return false;

    const auto channels = bus->getNumberOfChannels();

    info = {};
    info.id = isInput ? inputPortId : outputPortId;
    bus->getName().copyToUTF8 (info.name, clap::nameSize);
    info.flags = clap::AudioPortFlags::isMain;
    info.channelCount = (std::uint32_t) channels;
    // Only one and two channels get a named port type; any other count gets none.
    info.portType = channels == 2 ? clap::portStereo : channels == 1 ? clap::portMono : nullptr;
    // Each main port names the other as its in-place pair, matching process, which works in place
    // on the output.
    info.inPlacePair = isInput ? outputPortId : inputPortId;
    return true;
}

std::uint32_t ClapPlugin::portsConfigCount() const
{
    return (std::uint32_t) std::size (portsConfigs);
}

bool ClapPlugin::portsConfigInfo (std::uint32_t index, clap::AudioPortsConfig& config) const
{
    if (index >= std::size (portsConfigs))
        return false;

    const auto& choice = portsConfigs[index];
    config = {};
    config.id = choice.id;
    juce::String (choice.name).copyToUTF8 (config.name, clap::nameSize);
    // Each configuration has one main input and one main output with the same channel count and
    // type.
    config.inputPortCount = 1;
    config.outputPortCount = 1;
    config.hasMainInput = true;
    config.mainInputChannelCount = (std::uint32_t) choice.channels;
    config.mainInputPortType = choice.portType;
    config.hasMainOutput = true;
    config.mainOutputChannelCount = (std::uint32_t) choice.channels;
    config.mainOutputPortType = choice.portType;
    return true;
}

bool ClapPlugin::selectPortsConfig (clap::Id id)
{
    const auto* choice = std::find_if (std::begin (portsConfigs), std::end (portsConfigs), [id] (auto& c) { return c.id == id; });

    // Ports change only while the plug-in is inactive; the host scans them again afterwards.
    if (active || choice == std::end (portsConfigs))
        return false;

    const auto set = juce::AudioChannelSet::canonicalChannelSet (choice->channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The processor's answer is passed on, so a layout it refuses fails the selection.
    return processor->setBusesLayout (layout);
}

bool ClapPlugin::notePortInfo (std::uint32_t index, bool isInput, clap::NotePortInfo& info) const
{
    // A single input note port, offered only when the processor accepts MIDI.
    if (index != 0 || ! isInput || ! processor->acceptsMidi())
        return false;

    info = {};
    info.id = notePortId;
    info.supportedDialects = clap::NoteDialect::clap | clap::NoteDialect::midi;
    // MIDI is preferred, though handleNoteEvent turns note events into MIDI as well.
    info.preferredDialect = clap::NoteDialect::midi;
    juce::String ("MIDI In").copyToUTF8 (info.name, clap::nameSize);
    return true;
}

//==============================================================================
namespace
{
using clap::guardedCall;
} // namespace

// Each table forwards its calls to member functions inside a guard; null out-pointers are refused
// before the instance is reached.
const clap::PluginAudioPorts ClapPlugin::audioPortsExtension {
    [] (const clap::Plugin* p, bool isInput) { return guardedCall (0u, [&] { return from (p).audioPortCount (isInput); }); },
    [] (const clap::Plugin* p, std::uint32_t index, bool isInput, clap::AudioPortInfo* info)
    { return guardedCall (false, [&] { return info != nullptr && from (p).audioPortInfo (index, isInput, *info); }); },
};

const clap::PluginAudioPortsConfig ClapPlugin::audioPortsConfigExtension {
    [] (const clap::Plugin* p) { return guardedCall (0u, [&] { return from (p).portsConfigCount(); }); },
    [] (const clap::Plugin* p, std::uint32_t index, clap::AudioPortsConfig* config)
    { return guardedCall (false, [&] { return config != nullptr && from (p).portsConfigInfo (index, *config); }); },
    [] (const clap::Plugin* p, clap::Id id) { return guardedCall (false, [&] { return from (p).selectPortsConfig (id); }); },
};

const clap::PluginNotePorts ClapPlugin::notePortsExtension {
    [] (const clap::Plugin* p, bool isInput)
    { return guardedCall (0u, [&] { return isInput && from (p).processor->acceptsMidi() ? 1u : 0u; }); },
    [] (const clap::Plugin* p, std::uint32_t index, bool isInput, clap::NotePortInfo* info)
    { return guardedCall (false, [&] { return info != nullptr && from (p).notePortInfo (index, isInput, *info); }); },
};

const clap::PluginParams ClapPlugin::paramsExtension {
    [] (const clap::Plugin* p) { return guardedCall (0u, [&] { return from (p).parameters.count(); }); },
    [] (const clap::Plugin* p, std::uint32_t index, clap::ParamInfo* info)
    { return guardedCall (false, [&] { return info != nullptr && from (p).parameters.getInfo (index, *info); }); },
    [] (const clap::Plugin* p, clap::Id id, double* value)
    { return guardedCall (false, [&] { return value != nullptr && from (p).parameters.getValue (id, *value); }); },
    [] (const clap::Plugin* p, clap::Id id, double value, char* buffer, std::uint32_t capacity)
    { return guardedCall (false, [&] { return from (p).parameters.valueToText (id, value, buffer, capacity); }); },
    [] (const clap::Plugin* p, clap::Id id, const char* text, double* value)
    { return guardedCall (false, [&] { return value != nullptr && from (p).parameters.textToValue (id, text, *value); }); },
    [] (const clap::Plugin* p, const clap::InputEvents* in, const clap::OutputEvents* out)
    {
        guardedCall ([&]
        {
            auto& self = from (p);

            // Only parameter values take effect here, since handleEvent ignores every other event
            // type.
            if (in != nullptr && in->size != nullptr && in->get != nullptr)
                for (std::uint32_t i = 0, n = in->size (in); i < n; ++i)
                    if (const auto* event = in->get (in, i))
                        self.parameters.handleEvent (*event);

            // This also clears the flush request when the host gives an output list, so
            // onMainThread stops asking once a flush has run.
            self.parameters.writeOutputEvents (out);
        });
    },
};

const clap::PluginState ClapPlugin::stateExtension {
    [] (const clap::Plugin* p, const clap::OutputStream* stream)
    { return guardedCall (false, [&] { return stream != nullptr && from (p).saveState (*stream); }); },
    [] (const clap::Plugin* p, const clap::InputStream* stream)
    { return guardedCall (false, [&] { return stream != nullptr && from (p).loadState (*stream); }); },
};

const clap::PluginGui ClapPlugin::guiExtension {
    [] (const clap::Plugin* p, const char* api, bool isFloating)
    { return guardedCall (false, [&] { return from (p).editorHost.isApiSupported (api, isFloating); }); },
    [] (const clap::Plugin*, const char** api, bool* isFloating)
    {
        // Needs no instance: the preferred window is always embedded X11.
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = clap::windowApiX11;
        *isFloating = false;
        return true;
    },
    [] (const clap::Plugin* p, const char* api, bool isFloating)
    { return guardedCall (false, [&] { return from (p).editorHost.create (api, isFloating); }); },
    [] (const clap::Plugin* p) { guardedCall ([&] { from (p).editorHost.destroy(); }); },
    [] (const clap::Plugin*, double) { return false; }, // the framework follows the display's scale itself
    [] (const clap::Plugin* p, std::uint32_t* width, std::uint32_t* height)
    { return guardedCall (false, [&] { return width != nullptr && height != nullptr && from (p).editorHost.getSize (*width, *height); }); },
    [] (const clap::Plugin* p) { return guardedCall (false, [&] { return from (p).editorHost.canResize(); }); },
    [] (const clap::Plugin* p, clap::GuiResizeHints* hints)
    { return guardedCall (false, [&] { return hints != nullptr && from (p).editorHost.getResizeHints (*hints); }); },
    [] (const clap::Plugin* p, std::uint32_t* width, std::uint32_t* height)
    { return guardedCall (false, [&] { return width != nullptr && height != nullptr && from (p).editorHost.adjustSize (*width, *height); }); },
    [] (const clap::Plugin* p, std::uint32_t width, std::uint32_t height)
    { return guardedCall (false, [&] { return from (p).editorHost.setSize (width, height); }); },
    [] (const clap::Plugin* p, const clap::Window* window)
    { return guardedCall (false, [&] { return window != nullptr && from (p).editorHost.setParent (*window); }); },
    [] (const clap::Plugin*, const clap::Window*) { return false; }, // embedded only
    [] (const clap::Plugin*, const char*) {},
    [] (const clap::Plugin* p) { return guardedCall (false, [&] { return from (p).editorHost.show(); }); },
    [] (const clap::Plugin* p) { return guardedCall (false, [&] { return from (p).editorHost.hide(); }); },
};

const clap::PluginLatency ClapPlugin::latencyExtension {
    [] (const clap::Plugin* p)
    { return guardedCall (0u, [&] { return (std::uint32_t) std::max (0, from (p).processor->getLatencySamples()); }); },
};

const clap::PluginTail ClapPlugin::tailExtension {
    [] (const clap::Plugin* p)
    {
        return guardedCall (0u, [&]
        {
            auto& self = from (p);
            const auto seconds = self.processor->getTailLengthSeconds();

            // A non-finite or non-positive tail reports 0; otherwise 2 s at 48000 Hz reports 96000
            // frames, capped at the largest 32-bit signed value.
            if (! std::isfinite (seconds) || seconds <= 0.0)
                return 0u;

            return (std::uint32_t) std::min (seconds * self.sampleRate, (double) std::numeric_limits<std::int32_t>::max());
        });
    },
};

const clap::PluginTimerSupport ClapPlugin::timerExtension {
    [] (const clap::Plugin* p, clap::Id timerId) { guardedCall ([&] { ClapEventLoop::onTimer (*p, timerId); }); },
};

const clap::PluginPosixFdSupport ClapPlugin::fdExtension {
    [] (const clap::Plugin* p, int fd, std::uint32_t flags) { guardedCall ([&] { ClapEventLoop::onFd (*p, fd, flags); }); },
};

const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (clap::extAudioPorts))       return &audioPortsExtension;
    if (is (clap::extAudioPortsConfig)) return &audioPortsConfigExtension;
    if (is (clap::extNotePorts))        return &notePortsExtension;
    if (is (clap::extParams))           return &paramsExtension;
    if (is (clap::extState))            return &stateExtension;
    if (is (clap::extLatency))          return &latencyExtension;
    if (is (clap::extTail))             return &tailExtension;
    if (is (clap::extTimerSupport))     return &timerExtension;
    if (is (clap::extPosixFdSupport))   return &fdExtension;
    // The GUI extension is offered only when the processor has an editor; every other extension
    // above is offered unconditionally.
    if (is (clap::extGui) && processor->hasEditor()) return &guiExtension;

    return nullptr;
}
