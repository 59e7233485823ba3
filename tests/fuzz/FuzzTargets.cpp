#include "fuzz/FuzzTargets.h"

#include "EventList.h"
#include "HostedPlugin.h"
#include "MemoryStreams.h"
#include "PedalRig.h"

#include "clap/ClapParameters.h"
#include "clap/ClapPluginFactory.h"
#include "engine/LoopBufferHistory.h"
#include "engine/LoopFileHeader.h"
#include "engine/WavFrameReader.h"
#include "engine/LoopSavesFolder.h"
#include "kit/GlobalPluginSettings.h"
#include "processor/Looper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz
{
namespace
{
/** Reads the input front to back; past its end every read gives zeros. */
class ByteReader
{
public:
    ByteReader (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool atEnd() const noexcept { return position >= size; }

    std::uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    template <typename T>
    T raw() noexcept
    {
        T value {};
        auto* out = reinterpret_cast<std::uint8_t*> (&value);
        for (std::size_t i = 0; i < sizeof (T); ++i)
            out[i] = byte();
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "fuzz target failure: %s\n", what);
    std::abort();
}

/** Noise in both channels, so that every stage of the processor sees a signal. */
void fillNoise (float* const* channels, int numChannels, int frames, std::uint32_t& seed)
{
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float x = (float) ((seed >> 8) & 0xffff) / 65536.0f - 0.5f;
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = c == 0 ? x : 0.5f * x;
    }
}

void requireFinite (const float* const* channels, int numChannels, int frames)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (channels[c][i]))
                fail ("non-finite output sample");
}

//==============================================================================
/** One processor, as a host holds it, shared by the inputs of one fuzzing run. */
struct ProcessorUnderTest
{
    ProcessorUnderTest()
    {
        looper.prepareToPlay (48000.0, blockSize);
    }

    void processSomeBlocks (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            buffer.setSize (2, blockSize, false, false, true);
            fillNoise (buffer.getArrayOfWritePointers(), 2, blockSize, seed);
            juce::MidiBuffer midi;
            looper.processBlock (buffer, midi);
            requireFinite (buffer.getArrayOfReadPointers(), 2, blockSize);
            looper.mainThreadAction->drain();
        }
    }

    static constexpr int blockSize = 256;
    Looper looper;
    juce::AudioBuffer<float> buffer;
    std::uint32_t seed = 1;
};

// Plain pointers, not destroyed by the exit handlers: a fuzzer ends with exit() after JUCE's
// statics may be gone. The replay test ends them in shutdown() while JUCE still runs.
ProcessorUnderTest* processor = nullptr;

ProcessorUnderTest& sharedProcessor()
{
    if (processor == nullptr)
        processor = new ProcessorUnderTest();
    return *processor;
}

/** A plug-in instance behind the CLAP layer, as a host sees it. */
struct ClapInstance
{
    ClapInstance() : plugin (*ClapPluginFactory::get(), ClapPluginFactory::pluginId)
    {
        if (plugin.get() == nullptr || ! plugin.init() || ! plugin.activate (48000.0, maxFrames))
            fail ("the plug-in did not start");
    }

    void process (std::uint32_t frames, const clap::EventTransport* transport, const EventList& in)
    {
        HostedPlugin::Block block (frames);
        float* inputs[2] = { block.in[0].data(), block.in[1].data() };
        fillNoise (inputs, 2, (int) frames, seed);
        EventList out;
        plugin.onAudioThread ([&] { plugin.process (block, transport, in, out); });
        const float* outputs[2] = { block.out[0].data(), block.out[1].data() };
        requireFinite (outputs, 2, (int) frames);
    }

    static constexpr std::uint32_t maxFrames = 1024;
    HostedPlugin plugin;
    std::uint32_t seed = 7;
};

ClapInstance* clapInstance = nullptr;

ClapInstance& sharedClapInstance()
{
    if (clapInstance == nullptr)
        clapInstance = new ClapInstance();
    return *clapInstance;
}

//==============================================================================
// The processor's state restore, as the standalone program and a host call it.
void pluginState (const std::uint8_t* data, std::size_t size)
{
    auto& p = sharedProcessor();
    p.looper.setStateInformation (data, (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max()));
    p.looper.mainThreadAction->drain();
    p.processSomeBlocks (4);
    juce::MemoryBlock saved;
    p.looper.getStateInformation (saved);
}

// The CLAP state extension, with the host's stream handing out the bytes in short reads: the
// first byte picks the read size (0: all at once).
void clapState (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;

    auto& instance = sharedClapInstance();
    const auto* state = instance.plugin.extension<clap::PluginState> (clap::extState);
    if (state == nullptr)
        fail ("no state extension");

    const std::size_t chunk = data[0] == 0 ? SIZE_MAX : data[0];
    MemoryInputStream stream (std::vector<char> (data + 1, data + size), chunk);
    state->load (instance.plugin.get(), stream.get());
    instance.process (256, nullptr, EventList {});
}

/** A WAV file that the loader reads straight from its header must give exactly the samples
    the framework's reader gives (non-finite floats as silence), whenever that reader agrees
    with the header on what the file holds. */
void compareDirectWavRead (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    const auto header = LoopFileHeader::read (in);
    if (! header.has_value() || ! WavFrameReader::canRead (*header) || header->frames > (1 << 20))
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (data, size, false), true));
    if (reader == nullptr || (int) reader->numChannels != header->channels || (int) reader->bitsPerSample != header->bitsPerSample
        || reader->usesFloatingPointData != header->isFloat || reader->lengthInSamples != header->frames)
        return;
    const int frames = (int) header->frames;
    juce::AudioBuffer<float> direct (header->channels, frames), framework (header->channels, frames);
    if (! WavFrameReader::read (in, *header, direct, frames))
        fail ("the direct read of a checked WAV failed");
    reader->read (&framework, 0, frames, 0, true, true);
    for (int c = 0; c < header->channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const float expected = std::isfinite (framework.getSample (c, i)) ? framework.getSample (c, i) : 0.0f;
            const float got = direct.getSample (c, i);
            if (std::memcmp (&got, &expected, sizeof (float)) != 0)
                fail ("the direct read of a WAV differs from the framework's reader");
        }
}

// A loop's side file: the first byte picks the extension the loader sees.
void loopFile (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;

    static const char* const extensions[] { ".wav", ".aif", ".aiff", ".WAV" };
    const auto file = LoopSavesFolder::getFolder().getChildFile (juce::String ("fuzz_input") + extensions[data[0] % 4]);
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data + 1, size - 1))
        fail ("could not write the input file");

    // Kept for the life of the process (never destroyed: a fuzzer exits without shutting down).
    static auto& history = [] () -> LoopBufferHistory& {
        auto* h = new LoopBufferHistory();
        h->setFormat (2, 48000.0);
        return *h;
    }();

    if (history.loadLoopFile (file))
    {
        const auto loop = history.copyCurrentLayer();
        requireFinite (loop.getArrayOfReadPointers(), loop.getNumChannels(), loop.getNumSamples());
    }
    file.deleteFile();
    compareDirectWavRead (data + 1, size - 1);
}

// The settings file shared by every instance and process, re-read when its text changes.
void settingsFile (const std::uint8_t* data, std::size_t size)
{
    // Kept for the life of the process, as the loop file's history above.
    static auto& settings = *new juce::SharedResourcePointer<kit::GlobalPluginSettings>();
    static const juce::File file = Looper::getSettingsFile();
    static const bool started = [] {
        file.getParentDirectory().createDirectory();
        settings->initialise (file, 3600);
        settings->addProperties ({ { "link_enabled", false } });
        return true;
    }();
    juce::ignoreUnused (started);

    file.replaceWithData (data, size);
    settings->checkForFileChange();
    const bool linkEnabled = settings->getBoolProperty ("link_enabled");
    juce::ignoreUnused (linkEnabled);
}

// Host events as a CLAP host sends them: parameter values (any double, any parameter), notes,
// raw MIDI and transports, cut into process calls of varying size.
void clapEvents (const std::uint8_t* data, std::size_t size)
{
    auto& instance = sharedClapInstance();
    const auto* params = instance.plugin.extension<clap::PluginParams> (clap::extParams);
    if (params == nullptr)
        fail ("no params extension");
    const auto paramCount = params->count (instance.plugin.get());

    ByteReader in (data, size);
    EventList events;
    clap::EventTransport transport {};
    bool haveTransport = false;
    int calls = 0;

    while (! in.atEnd() && calls < 64)
    {
        const auto op = in.byte() % 6;
        const auto time = (std::uint32_t) in.byte();

        if (op == 0 && paramCount > 0)
        {
            clap::ParamInfo info {};
            if (params->getInfo (instance.plugin.get(), in.byte() % paramCount, &info))
            {
                // Half of the values land in the parameter's range, the rest are raw doubles.
                const auto selector = in.byte();
                const double value = (selector & 1) ? in.raw<double>()
                                                    : info.minValue + (info.maxValue - info.minValue) * (selector / 255.0);
                events.addParamValue (info.id, value, time);
            }
        }
        else if (op == 1 || op == 2)
        {
            events.addNote (op == 1 ? clap::EventType::noteOn : clap::EventType::noteOff, (int) (std::int8_t) in.byte(), in.raw<double>(), time, (int) (std::int8_t) in.byte());
        }
        else if (op == 3)
        {
            const auto status = in.byte();
            const auto d1 = in.byte();
            events.addMidi (status, d1, in.byte(), time);
        }
        else if (op == 4)
        {
            transport = {};
            transport.header = { sizeof (transport), 0, clap::coreEventSpaceId, clap::EventType::transport, 0 };
            transport.flags = in.byte();
            transport.songPosBeats = in.raw<clap::BeatTime>();
            transport.tempo = (in.byte() & 1) ? in.raw<double>() : 40.0 + in.byte();
            transport.barStart = in.raw<clap::BeatTime>();
            transport.timeSigNumerator = in.raw<std::uint16_t>();
            transport.timeSigDenominator = in.raw<std::uint16_t>();
            haveTransport = (transport.flags & 0x80) == 0;
        }
        else
        {
            const auto frames = (std::uint32_t) (in.raw<std::uint16_t>() % (ClapInstance::maxFrames + 1));
            instance.process (frames, haveTransport ? &transport : nullptr, events);
            events.clear();
            ++calls;
        }
    }

    instance.process (ClapInstance::maxFrames, haveTransport ? &transport : nullptr, events);
    EventList none, out;
    instance.plugin.flushParams (none, out);
}

// The pedal's messages as its MIDI input delivers them. Each message takes a kind byte: even
// makes a SysEx message of the next ((kind & 0x7F) / 2) % 24 bytes, with the pedal's own
// header first when the kind is 0x80 or above, so that the parser gets past its first check;
// odd makes a short message of the next two bytes. A kind of 0xFF instead runs a block on
// every looper.
PedalRig* pedalRig = nullptr;
FakeMidiDeviceAccess::Pedal pedalDevice;

void pedalMessages (const std::uint8_t* data, std::size_t size)
{
    if (pedalRig == nullptr)
    {
        pedalRig = new PedalRig();
        pedalRig->addLooper (1);
        pedalRig->addLooper (2);
        pedalDevice = pedalRig->plugAndFind();
    }

    ByteReader in (data, size);
    for (int messages = 0; ! in.atEnd() && messages < 64; ++messages)
    {
        const auto kind = in.byte();
        if (kind == 0xFF)
        {
            pedalRig->blocks();
            continue;
        }
        FakeMidiDeviceAccess::Bytes message;
        if ((kind & 1) == 0)
        {
            message.push_back (0xF0);
            if (kind >= 0x80)
                message.push_back (0x1E);
            for (int n = ((kind & 0x7F) / 2) % 24; n > 0; --n)
                message.push_back ((std::uint8_t) (in.byte() & 0x7F));
            message.push_back (0xF7);
        }
        else
        {
            const auto status = (std::uint8_t) (0x80 | in.byte());
            if (status >= 0xF0)
                continue; // system messages other than SysEx never reach the pedal's input
            message = { status, (std::uint8_t) (in.byte() & 0x7F), (std::uint8_t) (in.byte() & 0x7F) };
            message.resize ((size_t) juce::MidiMessage::getMessageLengthFromFirstByte (status));
        }
        pedalRig->send (pedalDevice, message);
    }
    pedalRig->blocks();
}

const std::vector<NamedTarget> targets {
    { "plugin_state", pluginState },
    { "clap_state", clapState },
    { "loop_file", loopFile },
    { "settings", settingsFile },
    { "clap_events", clapEvents },
    { "pedal", pedalMessages },
};

//==============================================================================
void writeFile (const juce::File& file, const void* data, std::size_t size)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
}

void writeFile (const juce::File& file, const juce::MemoryBlock& block) { writeFile (file, block.getData(), block.getSize()); }

juce::MemoryBlock wavOf (const juce::AudioBuffer<float>& audio, int bits, bool aiff)
{
    juce::MemoryBlock block;
    std::unique_ptr<juce::AudioFormat> format;
    if (aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, (unsigned) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return block;
}
} // namespace

const std::vector<NamedTarget>& allTargets() { return targets; }

Target findTarget (const std::string& name)
{
    for (auto& t : targets)
        if (name == t.name)
            return t.run;
    return nullptr;
}

void writeSeedCorpus (const std::string& folderName)
{
    const juce::File folder (folderName);

    // A real saved state with a loop, and one without.
    {
        auto& p = sharedProcessor();
        juce::MemoryBlock empty;
        p.looper.getStateInformation (empty);
        writeFile (folder.getChildFile ("plugin_state/seed-empty-state"), empty);

        auto* quantize = p.looper.parameters.getParameter ("looq_quantize");
        quantize->setValueNotifyingHost (quantize->convertTo0to1 (0.0f)); // FREE: record at once
        p.looper.looperProc.transportManager.armRecording (false);
        p.processSomeBlocks (40);
        p.looper.looperProc.transportManager.stopRecording (false, false);
        p.processSomeBlocks (4);
        juce::MemoryBlock withLoop;
        p.looper.getStateInformation (withLoop);
        writeFile (folder.getChildFile ("plugin_state/seed-state-with-loop"), withLoop);

        juce::MemoryBlock clapSeed;
        clapSeed.append ("\0", 1);
        clapSeed.append (withLoop.getData(), withLoop.getSize());
        writeFile (folder.getChildFile ("clap_state/seed-whole"), clapSeed);
        clapSeed[0] = 7;
        writeFile (folder.getChildFile ("clap_state/seed-short-reads"), clapSeed);
    }

    // Short loop files: float WAV, 16-bit WAV, 24-bit AIFF, mono.
    {
        juce::AudioBuffer<float> audio (2, 300);
        std::uint32_t seed = 3;
        fillNoise (audio.getArrayOfWritePointers(), 2, 300, seed);
        const std::pair<const char*, juce::MemoryBlock> files[] {
            { "seed-float.wav", wavOf (audio, 32, false) },
            { "seed-16bit.wav", wavOf (audio, 16, false) },
            { "seed-24bit.aif", wavOf (audio, 24, true) },
        };
        const char extensionByte[] { 0, 0, 1 };
        for (int i = 0; i < 3; ++i)
        {
            juce::MemoryBlock seedFile (&extensionByte[i], 1);
            seedFile.append (files[i].second.getData(), files[i].second.getSize());
            writeFile (folder.getChildFile (juce::String ("loop_file/") + files[i].first), seedFile);
        }
        juce::AudioBuffer<float> mono (1, 200);
        fillNoise (mono.getArrayOfWritePointers(), 1, 200, seed);
        auto monoFile = wavOf (mono, 32, false);
        juce::MemoryBlock seedFile ("\0", 1);
        seedFile.append (monoFile.getData(), monoFile.getSize());
        writeFile (folder.getChildFile ("loop_file/seed-mono.wav"), seedFile);
    }

    // Settings files as the program writes them, and a few near misses.
    {
        const char* const texts[] {
            R"({"plugin_settings":{"link_enabled":false}})",
            R"({"plugin_settings":{"link_enabled":true,"other":[1,2,{"a":null}]}})",
            R"({"plugin_settings":[]})",
        };
        int n = 0;
        for (auto* text : texts)
            writeFile (folder.getChildFile ("settings/seed-" + juce::String (n++)), text, std::strlen (text));
    }

    // Host event sequences: opcode, time, then the event's own bytes (see clapEvents).
    {
        const std::vector<std::uint8_t> sequences[] {
            // A transport at 120 BPM playing, then a few process calls.
            { 4, 0, 0x1b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 5, 0, 0, 2, 5, 0, 0, 2 },
            // Parameter changes (in range) between process calls.
            { 0, 0, 8, 255, 5, 0, 0, 1, 0, 5, 0, 0, 1, 0, 3, 9, 255, 5, 0, 0, 4, 0, 3, 9, 0, 5, 0, 0, 4 },
            // Notes and raw MIDI.
            { 1, 10, 30, 0, 0, 0, 0, 0, 0, 240, 63, 0, 3, 0, 0x90, 28, 100, 5, 0, 0, 1 },
        };
        int n = 0;
        for (auto& s : sequences)
            writeFile (folder.getChildFile ("clap_events/seed-" + juce::String (n++)), s.data(), s.size());
    }

    // Pedal messages: kind byte, then its bytes (see pedalMessages).
    {
        const std::vector<std::uint8_t> sequences[] {
            // Action commands: Record on looper 1, blocks, the big button again, then Stop.
            { 0x8C, 0x01, 1, 0, 0, 0, 0, 255, 255, 0x8C, 0x01, 1, 0, 0, 0, 0, 255, 0x8C, 0x01, 1, 2, 0, 0, 0, 255 },
            // A slot request, and a session mode change.
            { 0x8A, 0x0B, 0, 1, 1, 0, 255, 0x86, 0x02, 1, 0, 255 },
            // A note, a controller, an empty SysEx and one from another maker.
            { 0x11, 0x10, 60, 0x13, 0x31, 7, 8, 0x00, 0x08, 0x41, 1, 2, 255 },
        };
        int n = 0;
        for (auto& s : sequences)
            writeFile (folder.getChildFile ("pedal/seed-" + juce::String (n++)), s.data(), s.size());
    }
}

void shutdown()
{
    delete pedalRig;
    pedalRig = nullptr;
    delete clapInstance;
    clapInstance = nullptr;
    delete processor;
    processor = nullptr;
}
} // namespace fuzz
