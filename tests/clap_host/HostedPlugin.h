#pragma once

#include "clap/ClapExtensions.h"
#include "EventList.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

/**
    One plug-in instance in the test host, with the host side it talks to: its own host object
    with the timer, posix-fd, thread-check, params, gui and state extensions, and the main loop
    that serves the timers, descriptors and callbacks the plug-ins asked for.

    Everything runs on the main thread (the thread that runs the tests) except the calls made
    inside onAudioThread, which run on a separate thread as a host's audio thread would.
*/
class HostedPlugin
{
public:
    HostedPlugin (const clap::PluginFactory& factory, const char* pluginId);
    ~HostedPlugin();

    HostedPlugin (const HostedPlugin&) = delete;
    HostedPlugin& operator= (const HostedPlugin&) = delete;

    const clap::Plugin* get() const noexcept { return plugin; }
    bool init();

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    bool activate (double sampleRate, std::uint32_t maxFrames);
    void deactivate();
    void destroy();

    /** Runs `work` on a separate audio thread between start and stop processing. */
    void onAudioThread (const std::function<void()>& work);

    /** Runs `block` again and again on a separate audio thread between start and stop
        processing, and `work` here, on the main thread, while it does: `work` starts once the
        audio thread has run `block` once, and the audio thread stops only after it has run
        `block` again after `work` returned. False when the audio thread never got that far
        (within seconds): the interleaving did not happen. */
    bool whileProcessing (const std::function<void()>& block, const std::function<void()>& work);

    /** Audio in separate input and output buffers (or in place), ready for a process call:
        stereo, or mono with channels 1. */
    struct Block
    {
        explicit Block (std::uint32_t frames, bool inPlace = false, std::uint32_t channels = 2);

        std::vector<float> in[2], out[2];
        float* inPointers[2] {};
        float* outPointers[2] {};
        clap::AudioBuffer input {}, output {};
        std::uint32_t frames;
    };

    /** One process call (on the audio thread). */
    std::int32_t process (Block& block, const clap::EventTransport* transport, const EventList& in, EventList& out);

    // Parameter helpers (main thread).
    double paramValue (clap::Id id) const;
    std::string paramText (clap::Id id, double value) const;
    void flushParams (const EventList& in, EventList& out);

    /** Serves every live plug-in's timers, descriptors and callback requests for a while. */
    static void pumpAll (std::chrono::milliseconds duration);

    /** Serves the live plug-ins until a pass finds none of their descriptors ready, no callback
        asked for and no timer due: whatever the plug-ins had handed their main thread has run,
        and whatever that posted in turn. False when they are still busy after `limit`. */
    static bool pumpUntilIdle (std::chrono::milliseconds limit = std::chrono::seconds (5));

    /** Whether this host offers the timer and posix-fd extensions; set before init. */
    bool offersTimersAndDescriptors = true;

    // What the plug-in asked of its host.
    std::atomic<int> callbackRequests { 0 };
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> markDirtyRequests { 0 };
    std::vector<std::uint32_t> rescans; // the flags of each rescan asked for on the main thread
    std::atomic<int> rescansOffMainThread { 0 };
    std::function<void (std::uint32_t flags)> onRescan; // called inside the host's rescan, main thread
    std::atomic<int> markDirtyOffMainThread { 0 }; // a main-thread call made elsewhere
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;
    std::map<clap::Id, std::uint32_t> timers; // id -> period in ms
    std::map<int, std::uint32_t> fds;         // fd -> flags
    int timerFires = 0;
    int mainThreadCallbacks = 0;
    int fdCallbacks = 0;

private:
    static HostedPlugin& from (const clap::Host* host) { return *static_cast<HostedPlugin*> (host->hostData); }
    const void* hostExtension (const char* id) const;
    void serve (std::chrono::steady_clock::time_point now);

    clap::Host host {};
    const clap::Plugin* plugin = nullptr;
    bool active = false;
    std::map<clap::Id, std::chrono::steady_clock::time_point> timerDue;
};

/** Whether the calling thread is the main thread (the first thread that made a HostedPlugin). */
bool isHostMainThread();
