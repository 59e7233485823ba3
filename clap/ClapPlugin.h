#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "clap/ClapEditorHost.h"
#include "clap/ClapEventLoop.h"
#include "clap/ClapParameters.h"
#include "clap/ClapPlayHead.h"

#include <atomic>
#include <memory>

/**
    One CLAP plug-in instance: owns one processor from the factory function and translates the
    host's calls into the framework's processor interface.

    The processor is created with the built-as-CLAP flag raised, so it names its wrapper "CLAP".
    Audio runs in place on the host's main output (the input is copied over when the host gives
    separate buffers), stereo or, when the host selects that ports configuration while the
    plug-in is inactive, mono. Notes and MIDI become a MIDI buffer with sample offsets; parameter events
    go to the parameters before the block; the host's transport is the processor's play head.
    While the processor has suspended processing, the output is silence and the processor is not
    called (the wrapper never takes the processor's callback lock).
*/
class ClapPlugin final
{
public:
    /** Main thread; returns the object the host talks to, owned by the host until destroy. */
    static const clap::Plugin* create (const clap::Host& host, const clap::PluginDescriptor& descriptor);

    /** The processor behind a plug-in this wrapper created (for tests and diagnostics). */
    static juce::AudioProcessor& processorOf (const clap::Plugin& plugin) { return *from (&plugin).processor; }

private:
    ClapPlugin (const clap::Host& host, const clap::PluginDescriptor& descriptor);
    ~ClapPlugin();

    static ClapPlugin& from (const clap::Plugin* plugin) { return *static_cast<ClapPlugin*> (plugin->pluginData); }

    bool init();
    bool activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    std::int32_t process (const clap::Process& process);
    void handleInputEvents (const clap::InputEvents* events, std::uint32_t frames);
    void handleNoteEvent (const clap::EventHeader& event, std::uint32_t frames);
    void onMainThread();
    const void* getExtension (const char* id) const;
    bool saveState (const clap::OutputStream& stream);
    bool loadState (const clap::InputStream& stream);

    std::uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (std::uint32_t index, bool isInput, clap::AudioPortInfo& info) const;
    std::uint32_t portsConfigCount() const;
    bool portsConfigInfo (std::uint32_t index, clap::AudioPortsConfig& config) const;
    bool selectPortsConfig (clap::Id id);
    bool notePortInfo (std::uint32_t index, bool isInput, clap::NotePortInfo& info) const;

    static const clap::PluginAudioPorts audioPortsExtension;
    static const clap::PluginAudioPortsConfig audioPortsConfigExtension;
    static const clap::PluginNotePorts notePortsExtension;
    static const clap::PluginParams paramsExtension;
    static const clap::PluginState stateExtension;
    static const clap::PluginGui guiExtension;
    static const clap::PluginLatency latencyExtension;
    static const clap::PluginTail tailExtension;
    static const clap::PluginTimerSupport timerExtension;
    static const clap::PluginPosixFdSupport fdExtension;

    // Declaration order is construction order: JUCE is up before the processor exists and
    // goes down only after everything that uses it is gone.
    ClapEventLoop::Use eventLoopUse;
    const clap::Host& host;
    clap::Plugin plugin {};
    std::unique_ptr<juce::AudioProcessor> processor;
    ClapPlayHead playHead;
    ClapParameters parameters;
    ClapEditorHost editorHost;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> blockView;
    double sampleRate = 0.0;
    std::uint32_t maxFrames = 0;
    bool active = false;
    std::atomic<bool> processing { false };

    // The host's state extension, when it offers one with mark_dirty.
    const clap::HostState* hostState = nullptr;

    /** A save left the loop out: the host hears mark_dirty from its main thread once the save
        has returned. Last member: gone, with anything still pending, before JUCE goes down. */
    struct FailedSaveReport final : juce::AsyncUpdater
    {
        explicit FailedSaveReport (ClapPlugin& p) : plugin (p) {}
        ~FailedSaveReport() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        ClapPlugin& plugin;
    } failedSaveReport { *this };

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};
