/*
 * Declares the structs the plug-in and the host hand each other for each extension, each keyed by
 * a string that getExtension is asked for. Callers must check a host table and its entries for
 * null before use, as ClapEventLoop::attach and ClapEditorHost do. Member order and types fix the
 * byte offsets the host reads, so a reordered member, an added member or a changed array size
 * trips the asserts at the end at compile time.
 */
#pragma once

/*
    The CLAP extensions KW-7 offers or asks for, protocol 1.1.8. A plug-in extension is a table of
    functions the host receives from Plugin::getExtension; a host extension is one the plug-in
    receives from Host::getExtension. Layouts are checked for x86-64 at the end.
*/

#include "clap/ClapAbi.h"

namespace clap
{
// Fixes the inline char arrays in AudioPortInfo, AudioPortsConfig, NotePortInfo and ParamInfo, so
// changing it moves every later offset, e.g. AudioPortInfo::flags sits at 4 + 256 = 260.
inline constexpr std::size_t nameSize = 256;
// Sizes ParamInfo::module alone: name ends at 16 + 256 = 272, and module then spans 272 to 1296,
// where minValue begins.
inline constexpr std::size_t pathSize = 1024;

//==============================================================================
inline constexpr const char* extAudioPorts = "clap.audio-ports";
inline constexpr const char* portMono = "mono";
inline constexpr const char* portStereo = "stereo";

namespace AudioPortFlags
{
    // Flag values are bit masks the host reads, combined with |; their positions are part of the
    // ABI, not an enumeration to renumber.
    inline constexpr std::uint32_t isMain = 1u << 0;
    inline constexpr std::uint32_t supports64Bits = 1u << 1;
    inline constexpr std::uint32_t prefers64Bits = 1u << 2;
    inline constexpr std::uint32_t requiresCommonSampleSize = 1u << 3;
} // namespace AudioPortFlags

struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    // Points to a string such as portMono or portStereo, which the host compares by contents, not
    // by address.
    const char* portType;
    Id inPlacePair;
};

struct PluginAudioPorts
{
    std::uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

//==============================================================================
inline constexpr const char* extAudioPortsConfig = "clap.audio-ports-config";

/** One choice of main ports the host may select while the plug-in is inactive. */
struct AudioPortsConfig
{
    Id id;
    char name[nameSize];
    std::uint32_t inputPortCount;
    std::uint32_t outputPortCount;
    bool hasMainInput;
    std::uint32_t mainInputChannelCount;
    const char* mainInputPortType;
    bool hasMainOutput;
    std::uint32_t mainOutputChannelCount;
    const char* mainOutputPortType;
};

struct PluginAudioPortsConfig
{
    std::uint32_t (*count) (const Plugin*);
    bool (*get) (const Plugin*, std::uint32_t index, AudioPortsConfig* config);
    bool (*select) (const Plugin*, Id configId);
};

struct HostAudioPortsConfig
{
    void (*rescan) (const Host*);
};

//==============================================================================
inline constexpr const char* extNotePorts = "clap.note-ports";

namespace NoteDialect
{
    inline constexpr std::uint32_t clap = 1u << 0;
    inline constexpr std::uint32_t midi = 1u << 1;
    inline constexpr std::uint32_t midiMpe = 1u << 2;
    inline constexpr std::uint32_t midi2 = 1u << 3;
} // namespace NoteDialect

struct NotePortInfo
{
    Id id;
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[nameSize];
};

struct PluginNotePorts
{
    std::uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, std::uint32_t index, bool isInput, NotePortInfo* info);
};

//==============================================================================
inline constexpr const char* extParams = "clap.params";

namespace ParamFlags
{
    // The gaps (bits 6 to 9 and 11 to 14) are deliberate: each value must keep its exact bit, so
    // new flags go at their own bits, not the next free one.
    inline constexpr std::uint32_t isStepped = 1u << 0;
    inline constexpr std::uint32_t isPeriodic = 1u << 1;
    inline constexpr std::uint32_t isHidden = 1u << 2;
    inline constexpr std::uint32_t isReadonly = 1u << 3;
    inline constexpr std::uint32_t isBypass = 1u << 4;
    inline constexpr std::uint32_t isAutomatable = 1u << 5;
    inline constexpr std::uint32_t isModulatable = 1u << 10;
    inline constexpr std::uint32_t requiresProcess = 1u << 15;
} // namespace ParamFlags

namespace ParamRescanFlags
{
    // Combined with | into HostParams::rescan's flags argument.
    inline constexpr std::uint32_t values = 1u << 0;
    inline constexpr std::uint32_t text = 1u << 1;
    inline constexpr std::uint32_t info = 1u << 2;
    inline constexpr std::uint32_t all = 1u << 3;
} // namespace ParamRescanFlags

struct ParamInfo
{
    Id id;
    std::uint32_t flags;
    // An opaque pointer the plug-in fills in and the host hands back; its 8-byte alignment puts 4
    // bytes of padding after flags, which is why name starts at 16.
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    std::uint32_t (*count) (const Plugin*);
    bool (*getInfo) (const Plugin*, std::uint32_t paramIndex, ParamInfo* info);
    bool (*getValue) (const Plugin*, Id paramId, double* value);
    bool (*valueToText) (const Plugin*, Id paramId, double value, char* buffer, std::uint32_t capacity);
    bool (*textToValue) (const Plugin*, Id paramId, const char* text, double* value);
    void (*flush) (const Plugin*, const InputEvents* in, const OutputEvents* out);
};

struct HostParams
{
    void (*rescan) (const Host*, std::uint32_t flags);
    void (*clear) (const Host*, Id paramId, std::uint32_t flags);
    void (*requestFlush) (const Host*);
};

//==============================================================================
inline constexpr const char* extState = "clap.state";

/** read returns the bytes read, 0 at the end of the stream, -1 on error. */
struct InputStream
{
    // Opaque to the plug-in: passed back through the stream pointer so the host's read or write
    // can find its own state.
    void* ctx;
    std::int64_t (*read) (const InputStream*, void* buffer, std::uint64_t size);
};

/** write returns the bytes written (possibly fewer than asked), -1 on error. */
struct OutputStream
{
    void* ctx;
    std::int64_t (*write) (const OutputStream*, const void* buffer, std::uint64_t size);
};

struct PluginState
{
    bool (*save) (const Plugin*, const OutputStream*);
    bool (*load) (const Plugin*, const InputStream*);
};

struct HostState
{
    void (*markDirty) (const Host*);
};

//==============================================================================
inline constexpr const char* extGui = "clap.gui";
// ClapEditorHost compares this with strcmp, both in isApiSupported and against Window::api in
// setParent, since the host passes its own copy of the string.
inline constexpr const char* windowApiX11 = "x11";

// api names the member of the union that is valid; for "x11" ClapEditorHost uses x11 as the parent
// window handle and refuses a value of 0.
struct Window
{
    const char* api;
    union
    {
        void* cocoa;
        // unsigned long is 8 bytes under the System V x86-64 model, so it shares the union's
        // single 8-byte slot at offset 8 with the pointers.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// ClapEditorHost expresses a fixed aspect ratio as aspectRatioWidth = round(ratio * 1000) over
// aspectRatioHeight = 1000, e.g. a ratio of 1.5 gives 1500:1000.
struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

struct PluginGui
{
    bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    bool (*create) (const Plugin*, const char* api, bool isFloating);
    void (*destroy) (const Plugin*);
    bool (*setScale) (const Plugin*, double scale);
    bool (*getSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize) (const Plugin*);
    bool (*getResizeHints) (const Plugin*, GuiResizeHints* hints);
    bool (*adjustSize) (const Plugin*, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize) (const Plugin*, std::uint32_t width, std::uint32_t height);
    bool (*setParent) (const Plugin*, const Window* window);
    bool (*setTransient) (const Plugin*, const Window* window);
    void (*suggestTitle) (const Plugin*, const char* title);
    bool (*show) (const Plugin*);
    bool (*hide) (const Plugin*);
};

struct HostGui
{
    void (*resizeHintsChanged) (const Host*);
    // ClapEditorHost calls this when the editor resizes itself, never while the host's own setSize
    // is applying a size, so that the host is not asked to follow a change it made.
    bool (*requestResize) (const Host*, std::uint32_t width, std::uint32_t height);
    bool (*requestShow) (const Host*);
    bool (*requestHide) (const Host*);
    void (*closed) (const Host*, bool wasDestroyed);
};

//==============================================================================
inline constexpr const char* extLatency = "clap.latency";
inline constexpr const char* extTail = "clap.tail";

struct PluginLatency
{
    std::uint32_t (*get) (const Plugin*);
};

struct PluginTail
{
    std::uint32_t (*get) (const Plugin*);
};

//==============================================================================
inline constexpr const char* extTimerSupport = "clap.timer-support";

struct PluginTimerSupport
{
    void (*onTimer) (const Plugin*, Id timerId);
};

struct HostTimerSupport
{
    // Returns the new id through timerId; on failure ClapEventLoop stores invalidId, so it never
    // tries to unregister a timer that does not exist.
    bool (*registerTimer) (const Host*, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer) (const Host*, Id timerId);
};

// ClapEventLoop treats this support as absent unless both registerFd and unregisterFd are
// non-null.
inline constexpr const char* extPosixFdSupport = "clap.posix-fd-support";

namespace PosixFdFlags
{
    // ClapEventLoop registers its descriptors with read | error, that is 1 | 4 = 5, and never asks
    // for write.
    inline constexpr std::uint32_t read = 1u << 0;
    inline constexpr std::uint32_t write = 1u << 1;
    inline constexpr std::uint32_t error = 1u << 2;
} // namespace PosixFdFlags

struct PluginPosixFdSupport
{
    // The flags argument here is the same bit set; ClapEventLoop::onFd ignores it and runs the
    // callback JUCE registered for fd.
    void (*onFd) (const Plugin*, int fd, std::uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*registerFd) (const Host*, int fd, std::uint32_t flags);
    bool (*modifyFd) (const Host*, int fd, std::uint32_t flags);
    bool (*unregisterFd) (const Host*, int fd);
};

//==============================================================================
inline constexpr const char* extThreadCheck = "clap.thread-check";

struct HostThreadCheck
{
    bool (*isMainThread) (const Host*);
    bool (*isAudioThread) (const Host*);
};

//==============================================================================
// Layout checks against the published ABI (x86-64, System V).
static_assert (sizeof (AudioPortInfo) == 288 && offsetof (AudioPortInfo, name) == 4
               && offsetof (AudioPortInfo, flags) == 260 && offsetof (AudioPortInfo, channelCount) == 264
               && offsetof (AudioPortInfo, portType) == 272 && offsetof (AudioPortInfo, inPlacePair) == 280);
// Two function pointers of 8 bytes each; every table of n pointers below is checked as 8 * n
// bytes.
static_assert (sizeof (PluginAudioPorts) == 16);
// hasMainInput is a one-byte bool at 268, so 3 bytes of padding put mainInputChannelCount at 272.
// The pointer then lands on 280 without padding, and the same pattern repeats for the output
// fields up to 304.
static_assert (sizeof (AudioPortsConfig) == 304 && offsetof (AudioPortsConfig, inputPortCount) == 260
               && offsetof (AudioPortsConfig, outputPortCount) == 264 && offsetof (AudioPortsConfig, hasMainInput) == 268
               && offsetof (AudioPortsConfig, mainInputChannelCount) == 272
               && offsetof (AudioPortsConfig, mainInputPortType) == 280 && offsetof (AudioPortsConfig, hasMainOutput) == 288
               && offsetof (AudioPortsConfig, mainOutputChannelCount) == 292
               && offsetof (AudioPortsConfig, mainOutputPortType) == 296);
static_assert (sizeof (PluginAudioPortsConfig) == 24 && sizeof (HostAudioPortsConfig) == 8);
// All members are 4-byte aligned, so there is no padding: 4 + 4 + 4 + 256 = 268.
static_assert (sizeof (NotePortInfo) == 268 && offsetof (NotePortInfo, supportedDialects) == 4
               && offsetof (NotePortInfo, preferredDialect) == 8 && offsetof (NotePortInfo, name) == 12);
static_assert (sizeof (PluginNotePorts) == 16);
// Traced: id 0, flags 4, cookie 8, name 16 to 272, module 272 to 1296. The three doubles follow at
// 1296, 1304 and 1312, ending at 1320.
static_assert (sizeof (ParamInfo) == 1320 && offsetof (ParamInfo, flags) == 4 && offsetof (ParamInfo, cookie) == 8
               && offsetof (ParamInfo, name) == 16 && offsetof (ParamInfo, module) == 272
               && offsetof (ParamInfo, minValue) == 1296 && offsetof (ParamInfo, maxValue) == 1304
               && offsetof (ParamInfo, defaultValue) == 1312);
// Six function pointers; flush is the sixth, at 5 * 8 = 40.
static_assert (sizeof (PluginParams) == 48 && offsetof (PluginParams, flush) == 40);
static_assert (sizeof (HostParams) == 24);
static_assert (sizeof (InputStream) == 16 && sizeof (OutputStream) == 16 && sizeof (PluginState) == 16);
static_assert (sizeof (HostState) == 8);
static_assert (sizeof (Window) == 16 && offsetof (Window, x11) == 8);
// Three bools occupy bytes 0 to 2, and one byte of padding aligns the uint32 fields to 4 and 8,
// giving 12.
static_assert (sizeof (GuiResizeHints) == 12 && offsetof (GuiResizeHints, preserveAspectRatio) == 2
               && offsetof (GuiResizeHints, aspectRatioWidth) == 4 && offsetof (GuiResizeHints, aspectRatioHeight) == 8);
// Fifteen pointers make 120 bytes; setParent is the eleventh (10 * 8 = 80) and hide the last (14 *
// 8 = 112), so inserting or reordering an entry fails here.
static_assert (sizeof (PluginGui) == 120 && offsetof (PluginGui, setParent) == 80 && offsetof (PluginGui, hide) == 112);
static_assert (sizeof (HostGui) == 40);
static_assert (sizeof (PluginLatency) == 8 && sizeof (PluginTail) == 8);
static_assert (sizeof (PluginTimerSupport) == 8 && sizeof (HostTimerSupport) == 16);
// The host table also holds modifyFd, so it needs three pointers even though ClapEventLoop never
// calls that entry.
static_assert (sizeof (PluginPosixFdSupport) == 8 && sizeof (HostPosixFdSupport) == 24);
static_assert (sizeof (HostThreadCheck) == 16);
} // namespace clap
