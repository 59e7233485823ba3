/*
 * Mirrors, as C-layout structs, the calls and data that pass between a host and a plug-in library.
 * The exported PluginEntry hands out factories by id string, a PluginFactory lists descriptors and
 * creates a Plugin for a given Host, and the host then calls the Plugin's function pointers,
 * handing each process call a Process that bundles frame count, transport, audio buffers and event
 * queues. Each callback takes its own struct as the first argument, so opaque pointers such as
 * pluginData and hostData carry each side's state. Events share one header and are told apart by
 * space id and type.
 */
#pragma once

/*
    The part of the CLAP plug-in ABI (protocol 1.1.8) that KW-7 speaks: the entry point, the
    plug-in factory and descriptor, the plug-in and host objects, the process call with its
    audio buffers and the core events.

    These are plain C-layout structs; every pointer-to-function member is called across the
    library boundary, so the layouts are pinned below with size and offset checks for x86-64.
    Extensions are in ClapExtensions.h.
*/

#include <cstddef>
#include <cstdint>

namespace clap
{
using Id = std::uint32_t;
// All 32 bits set, 4294967295, the top of the Id range.
inline constexpr Id invalidId = 0xffffffffu;

// Three 32-bit fields and no padding, 12 bytes; because it opens PluginEntry, PluginDescriptor and
// Host, the first pointer after it lands at offset 16, behind 4 bytes of alignment padding.
struct Version
{
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// isCompatible looks at major only, so { 1, 0, 0 } and { 1, 9, 0 } both pass while { 0, 9, 0 }
// fails.
inline constexpr Version protocolVersion { 1, 1, 8 };

/** A host may load a plug-in of any 1.x protocol; 0.x versions were experimental. */
constexpr bool isCompatible (Version v) noexcept { return v.major >= 1; }

struct Host;
struct Plugin;
struct PluginDescriptor;
struct Process;

//==============================================================================
/** The one symbol a plug-in library exports: "clap_entry". */
struct PluginEntry
{
    Version clapVersion;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    // Returns const void* because the struct behind it depends on the id string; for
    // pluginFactoryId the caller reads it as a PluginFactory.
    const void* (*getFactory) (const char* factoryId);
};

inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

struct PluginFactory
{
    // Each function takes the factory itself as its first argument, since a C function pointer has
    // no object of its own.
    std::uint32_t (*getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, std::uint32_t index);
    const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

struct PluginDescriptor
{
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated list
};

//==============================================================================
struct Plugin
{
    // pluginData is the plug-in's own opaque state; every function below receives the const
    // Plugin*, which is how it reaches that state.
    const PluginDescriptor* desc;
    void* pluginData;

    bool (*init) (const Plugin*);
    void (*destroy) (const Plugin*);
    // The frame range given here is in the same unsigned 32-bit units as Process::framesCount.
    bool (*activate) (const Plugin*, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void (*deactivate) (const Plugin*);
    bool (*startProcessing) (const Plugin*);
    void (*stopProcessing) (const Plugin*);
    void (*reset) (const Plugin*);
    // The int32 result is read against the ProcessStatus values below.
    std::int32_t (*process) (const Plugin*, const Process*);
    const void* (*getExtension) (const Plugin*, const char* id);
    void (*onMainThread) (const Plugin*);
};

// Shaped like Plugin: hostData is opaque state for the host's side, and every callback takes the
// const Host* to reach it.
struct Host
{
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;

    const void* (*getExtension) (const Host*, const char* extensionId);
    void (*requestRestart) (const Host*);
    void (*requestProcess) (const Host*);
    void (*requestCallback) (const Host*);
};

//==============================================================================
namespace ProcessStatus
{
    // Plain int32 constants rather than an enum, so the type matches Plugin::process's return
    // exactly; 0 is the error status.
    inline constexpr std::int32_t error = 0;
    inline constexpr std::int32_t continueProcessing = 1;
    inline constexpr std::int32_t continueIfNotQuiet = 2;
    inline constexpr std::int32_t tail = 3;
    inline constexpr std::int32_t sleep = 4;
} // namespace ProcessStatus

// 8 + 8 + 4 + 4 + 8 gives 32 bytes with no padding; both sample pointers are present and the same
// channelCount applies to either.
struct AudioBuffer
{
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    std::uint64_t constantMask;
};

// Because size covers the whole event, a reader can step over an event whose type it does not
// know; spaceId with type decide which struct follows.
struct EventHeader
{
    std::uint32_t size; // of the whole event, header included
    std::uint32_t time; // sample offset within the block
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

inline constexpr std::uint16_t coreEventSpaceId = 0;

namespace EventFlags
{
    // Bit flags, combined with |, in EventHeader::flags.
    inline constexpr std::uint32_t isLive = 1u << 0;
    inline constexpr std::uint32_t dontRecord = 1u << 1;
} // namespace EventFlags

namespace EventType
{
    // Of these types, structs are declared here for the note, parameter value, gesture, transport
    // and plain MIDI events; noteExpression, paramMod, midiSysex and midi2 have none in this
    // header.
    inline constexpr std::uint16_t noteOn = 0;
    inline constexpr std::uint16_t noteOff = 1;
    inline constexpr std::uint16_t noteChoke = 2;
    inline constexpr std::uint16_t noteEnd = 3;
    inline constexpr std::uint16_t noteExpression = 4;
    inline constexpr std::uint16_t paramValue = 5;
    inline constexpr std::uint16_t paramMod = 6;
    inline constexpr std::uint16_t paramGestureBegin = 7;
    inline constexpr std::uint16_t paramGestureEnd = 8;
    inline constexpr std::uint16_t transport = 9;
    inline constexpr std::uint16_t midi = 10;
    inline constexpr std::uint16_t midiSysex = 11;
    inline constexpr std::uint16_t midi2 = 12;
} // namespace EventType

// key ends at byte 26, so 6 bytes of padding put the double velocity at 32 and the size at 40.
struct EventNote
{
    EventHeader header;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel; // 0..15, -1 for any
    std::int16_t key;     // 0..127, -1 for any
    double velocity;      // 0..1
};

// 4 bytes of padding after paramId align cookie to 24; key ends at 42 and value is aligned to 48,
// for 56 bytes.
struct EventParamValue
{
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Its members are all at most 4 bytes wide, so there is no trailing padding and the size stays 20.
struct EventParamGesture
{
    EventHeader header;
    Id paramId;
};

/** Musical time in beats and seconds is fixed point with 31 fractional bits. */
using BeatTime = std::int64_t;
using SecTime = std::int64_t;
// 2^31 per unit: 1.5 beats is stored as 1.5 × 2147483648 = 3221225472, and the stored value
// divided by the factor gives beats back.
inline constexpr double beatTimeFactor = 2147483648.0;
inline constexpr double secTimeFactor = 2147483648.0;

namespace TransportFlags
{
    // Each bit says which group of EventTransport fields holds data, so a field such as tempo is
    // read only when its flag is set.
    inline constexpr std::uint32_t hasTempo = 1u << 0;
    inline constexpr std::uint32_t hasBeatsTimeline = 1u << 1;
    inline constexpr std::uint32_t hasSecondsTimeline = 1u << 2;
    inline constexpr std::uint32_t hasTimeSignature = 1u << 3;
    inline constexpr std::uint32_t isPlaying = 1u << 4;
    inline constexpr std::uint32_t isRecording = 1u << 5;
    inline constexpr std::uint32_t isLoopActive = 1u << 6;
    inline constexpr std::uint32_t isWithinPreRoll = 1u << 7;
} // namespace TransportFlags

// 4 bytes of padding after flags align the 64-bit positions from 24; the two 16-bit signature
// fields end exactly at 104.
struct EventTransport
{
    EventHeader header;
    std::uint32_t flags;
    BeatTime songPosBeats;
    SecTime songPosSeconds;
    double tempo;          // beats per minute
    // Over a 512-frame block, an increment of 0.01 raises the tempo by 5.12 BPM.
    double tempoIncrement; // per sample
    BeatTime loopStartBeats;
    BeatTime loopEndBeats;
    SecTime loopStartSeconds;
    SecTime loopEndSeconds;
    BeatTime barStart;
    std::int32_t barNumber; // first bar is 0
    std::uint16_t timeSigNumerator;
    std::uint16_t timeSigDenominator;
};

// The 3 data bytes end at 21, and padding to the 4-byte alignment of the header makes 24.
struct EventMidi
{
    EventHeader header;
    std::uint16_t portIndex;
    std::uint8_t data[3];
};

// A reader calls size, then get for each index, checks the returned header's spaceId and type, and
// only then reads it as the matching event struct.
struct InputEvents
{
    void* ctx;
    std::uint32_t (*size) (const InputEvents*);
    const EventHeader* (*get) (const InputEvents*, std::uint32_t index);
};

struct OutputEvents
{
    void* ctx;
    bool (*tryPush) (const OutputEvents*, const EventHeader*);
};

// Each buffer pointer pairs with its count field; framesCount sits at 8 right after the 64-bit
// steadyTime, and 4 bytes of padding align transport to 16.
struct Process
{
    std::int64_t steadyTime; // -1 when the host has none
    std::uint32_t framesCount;
    const EventTransport* transport; // null when the host runs no transport
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

//==============================================================================
// Layout checks against the published ABI (x86-64, System V).
static_assert (sizeof (Version) == 12);
// These offsets assume 8-byte pointers and System V alignment; wherever either differs, the build
// stops here instead of reading callbacks from the wrong slots across the library boundary.
static_assert (sizeof (PluginEntry) == 40 && offsetof (PluginEntry, init) == 16
               && offsetof (PluginEntry, deinit) == 24 && offsetof (PluginEntry, getFactory) == 32);
static_assert (sizeof (PluginFactory) == 24 && offsetof (PluginFactory, createPlugin) == 16);
static_assert (sizeof (PluginDescriptor) == 88 && offsetof (PluginDescriptor, id) == 16
               && offsetof (PluginDescriptor, name) == 24 && offsetof (PluginDescriptor, vendor) == 32
               && offsetof (PluginDescriptor, url) == 40 && offsetof (PluginDescriptor, manualUrl) == 48
               && offsetof (PluginDescriptor, supportUrl) == 56 && offsetof (PluginDescriptor, version) == 64
               && offsetof (PluginDescriptor, description) == 72 && offsetof (PluginDescriptor, features) == 80);
// Two data pointers and ten function pointers, 12 × 8 = 96 bytes.
static_assert (sizeof (Plugin) == 96 && offsetof (Plugin, pluginData) == 8 && offsetof (Plugin, init) == 16
               && offsetof (Plugin, activate) == 32 && offsetof (Plugin, process) == 72
               && offsetof (Plugin, getExtension) == 80 && offsetof (Plugin, onMainThread) == 88);
// Version plus 4 bytes of padding take 16 bytes, five data pointers reach 56, and four callbacks
// end at 88.
static_assert (sizeof (Host) == 88 && offsetof (Host, hostData) == 16 && offsetof (Host, name) == 24
               && offsetof (Host, version) == 48 && offsetof (Host, getExtension) == 56
               && offsetof (Host, requestRestart) == 64 && offsetof (Host, requestProcess) == 72
               && offsetof (Host, requestCallback) == 80);
static_assert (sizeof (AudioBuffer) == 32 && offsetof (AudioBuffer, data64) == 8
               && offsetof (AudioBuffer, channelCount) == 16 && offsetof (AudioBuffer, latency) == 20
               && offsetof (AudioBuffer, constantMask) == 24);
static_assert (sizeof (EventHeader) == 16 && offsetof (EventHeader, time) == 4
               && offsetof (EventHeader, spaceId) == 8 && offsetof (EventHeader, type) == 10
               && offsetof (EventHeader, flags) == 12);
static_assert (sizeof (EventNote) == 40 && offsetof (EventNote, noteId) == 16 && offsetof (EventNote, portIndex) == 20
               && offsetof (EventNote, channel) == 22 && offsetof (EventNote, key) == 24
               && offsetof (EventNote, velocity) == 32);
static_assert (sizeof (EventParamValue) == 56 && offsetof (EventParamValue, paramId) == 16
               && offsetof (EventParamValue, cookie) == 24 && offsetof (EventParamValue, noteId) == 32
               && offsetof (EventParamValue, portIndex) == 36 && offsetof (EventParamValue, channel) == 38
               && offsetof (EventParamValue, key) == 40 && offsetof (EventParamValue, value) == 48);
static_assert (sizeof (EventParamGesture) == 20 && offsetof (EventParamGesture, paramId) == 16);
// flags at 16 is followed by 4 bytes of padding, which is why songPosBeats starts at 24 and not
// 20.
static_assert (sizeof (EventTransport) == 104 && offsetof (EventTransport, flags) == 16
               && offsetof (EventTransport, songPosBeats) == 24 && offsetof (EventTransport, songPosSeconds) == 32
               && offsetof (EventTransport, tempo) == 40 && offsetof (EventTransport, tempoIncrement) == 48
               && offsetof (EventTransport, loopStartBeats) == 56 && offsetof (EventTransport, loopEndSeconds) == 80
               && offsetof (EventTransport, barStart) == 88 && offsetof (EventTransport, barNumber) == 96
               && offsetof (EventTransport, timeSigNumerator) == 100
               && offsetof (EventTransport, timeSigDenominator) == 102);
static_assert (sizeof (EventMidi) == 24 && offsetof (EventMidi, portIndex) == 16 && offsetof (EventMidi, data) == 18);
static_assert (sizeof (InputEvents) == 24 && offsetof (InputEvents, get) == 16);
static_assert (sizeof (OutputEvents) == 16 && offsetof (OutputEvents, tryPush) == 8);
// The nine members with the padding after framesCount fill 64 bytes, every pointer on an 8-byte
// boundary.
static_assert (sizeof (Process) == 64 && offsetof (Process, framesCount) == 8 && offsetof (Process, transport) == 16
               && offsetof (Process, audioInputs) == 24 && offsetof (Process, audioOutputs) == 32
               && offsetof (Process, audioInputsCount) == 40 && offsetof (Process, audioOutputsCount) == 44
               && offsetof (Process, inEvents) == 48 && offsetof (Process, outEvents) == 56);
} // namespace clap
