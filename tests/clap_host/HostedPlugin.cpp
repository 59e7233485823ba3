/*
 * Gives each HostedPlugin a CLAP host table whose callbacks find the instance through hostData,
 * and drives the plug-in's lifecycle, its audio-thread calls and the main loop. The host extension
 * tables are shared statics. They record each request in public counters of the instance and throw
 * logic_error when a main-thread-only call arrives from another thread. The file-level livePlugins
 * list is filled at creation and emptied at destroy. pumpAll and pumpUntilIdle walk it to poll
 * registered descriptors, fire due timers and deliver requested main-thread callbacks. The first
 * construction fixes which thread counts as the main thread.
 */
#include "HostedPlugin.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>

namespace
{
// Holds only instances whose plug-in was created. The loops recheck membership after each
// callback, because a callback may destroy an instance.
std::vector<HostedPlugin*> livePlugins;
// Stays a default id until the first HostedPlugin sets it, so isHostMainThread is false on every
// thread before then.
std::thread::id mainThread;
// Set only on threads started by onAudioThread and whileProcessing; on every other thread it stays
// false.
thread_local bool isAudioThread = false;
// Shared by all instances, so timer ids start at 1 and never repeat within the process.
clap::Id nextTimerId = 1;

const clap::HostTimerSupport hostTimers {
    [] (const clap::Host* h, std::uint32_t periodMs, clap::Id* id)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);

        // An exception thrown out through the plug-in's call makes the misuse fail the test.
        if (! isHostMainThread() || id == nullptr)
            throw std::logic_error ("register_timer off the main thread");

        *id = nextTimerId++;
        // A period of 0 is stored as 1 ms, so serve never reschedules a timer for the same instant
        // it fired.
        self.timers[*id] = std::max<std::uint32_t> (periodMs, 1);
        return true;
    },
    [] (const clap::Host* h, clap::Id id)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);

        if (! isHostMainThread())
            throw std::logic_error ("unregister_timer off the main thread");

        // False for an id that is unknown or already unregistered.
        return self.timers.erase (id) == 1;
    },
};

const clap::HostPosixFdSupport hostFds {
    [] (const clap::Host* h, int fd, std::uint32_t flags)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);

        if (! isHostMainThread())
            throw std::logic_error ("register_fd off the main thread");

        // emplace does not overwrite, so registering the same descriptor twice returns false and
        // keeps the first flags.
        return self.fds.emplace (fd, flags).second;
    },
    [] (const clap::Host* h, int fd, std::uint32_t flags)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);
        auto it = self.fds.find (fd);

        if (it == self.fds.end())
            return false;

        // New flags take effect on the next main-loop pass, because the poll set is rebuilt on
        // every pass.
        it->second = flags;
        return true;
    },
    [] (const clap::Host* h, int fd)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);

        if (! isHostMainThread())
            throw std::logic_error ("unregister_fd off the main thread");

        return self.fds.erase (fd) == 1;
    },
};

// The first callback answers whether this is the main thread, the second whether it is the audio
// thread.
const clap::HostThreadCheck hostThreadCheck {
    [] (const clap::Host*) { return isHostMainThread(); },
    [] (const clap::Host*) { return isAudioThread; },
};

const clap::HostParams hostParams {
    [] (const clap::Host* h, std::uint32_t flags)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);

        // Main thread only: counted apart, since the list is the main thread's.
        if (! isHostMainThread())
        {
            // An off-thread rescan is neither recorded in rescans nor passed to onRescan.
            ++self.rescansOffMainThread;
            return;
        }

        // Recorded before onRescan runs, so the hook already sees this rescan in the list.
        self.rescans.push_back (flags);

        if (self.onRescan)
            self.onRescan (flags);
    },
    [] (const clap::Host*, clap::Id, std::uint32_t) {},
    [] (const clap::Host* h)
    {
        if (isAudioThread)
            throw std::logic_error ("request_flush on the audio thread");

        ++static_cast<HostedPlugin*> (h->hostData)->flushRequests;
    },
};

const clap::HostGui hostGui {
    [] (const clap::Host*) {},
    [] (const clap::Host* h, std::uint32_t width, std::uint32_t height)
    {
        // Every resize is accepted and stored as a (width, height) pair.
        static_cast<HostedPlugin*> (h->hostData)->resizeRequests.emplace_back (width, height);
        return true;
    },
    [] (const clap::Host*) { return false; },
    [] (const clap::Host*) { return false; },
    [] (const clap::Host*, bool) {},
};

const clap::HostState hostState {
    [] (const clap::Host* h)
    {
        auto& self = *static_cast<HostedPlugin*> (h->hostData);
        // Counted from any thread; calls from other threads are also counted separately.
        ++self.markDirtyRequests;
        if (! isHostMainThread())
            ++self.markDirtyOffMainThread;
    },
};
} // namespace

bool isHostMainThread()
{
    return std::this_thread::get_id() == mainThread;
}

HostedPlugin::HostedPlugin (const clap::PluginFactory& factory, const char* pluginId)
{
    // Only the first construction sets it; later instances made on other threads do not move it.
    if (mainThread == std::thread::id())
        mainThread = std::this_thread::get_id();

    host.clapVersion = clap::protocolVersion;
    host.hostData = this;
    host.name = "KW-7 test host";
    host.vendor = "Tallowmere Audio";
    host.url = "";
    host.version = "1.0";
    // Routed through hostExtension, so each instance's offersTimersAndDescriptors setting decides
    // what the plug-in gets.
    host.getExtension = [] (const clap::Host* h, const char* id) { return from (h).hostExtension (id); };
    host.requestRestart = [] (const clap::Host*) {};
    host.requestProcess = [] (const clap::Host*) {};
    // The plug-in may ask from any thread, hence the atomic counter; serve consumes it.
    host.requestCallback = [] (const clap::Host* h) { ++from (h).callbackRequests; };

    plugin = factory.createPlugin (&factory, &host, pluginId);

    // A failed creation leaves plugin null and the instance unlisted, so the main loops never
    // touch it and init returns false.
    if (plugin != nullptr)
        livePlugins.push_back (this);
}

HostedPlugin::~HostedPlugin()
{
    destroy();
}

const void* HostedPlugin::hostExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // With the flag off, the plug-in gets null for both timer and descriptor support.
    if (std::strcmp (id, clap::extTimerSupport) == 0)   return offersTimersAndDescriptors ? &hostTimers : nullptr;
    if (std::strcmp (id, clap::extPosixFdSupport) == 0) return offersTimersAndDescriptors ? &hostFds : nullptr;
    if (std::strcmp (id, clap::extThreadCheck) == 0)    return &hostThreadCheck;
    if (std::strcmp (id, clap::extParams) == 0)         return &hostParams;
    if (std::strcmp (id, clap::extGui) == 0)            return &hostGui;
    if (std::strcmp (id, clap::extState) == 0)          return &hostState;
    return nullptr;
}

bool HostedPlugin::init()
{
    return plugin != nullptr && plugin->init (plugin);
}

bool HostedPlugin::activate (double sampleRate, std::uint32_t maxFrames)
{
    // The minimum frame count is fixed at 1; the maximum is the caller's.
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);
    return active;
}

void HostedPlugin::deactivate()
{
    // Deactivates only after a successful activate, so calling this again, or from destroy, is
    // harmless.
    if (active)
        plugin->deactivate (plugin);

    active = false;
}

void HostedPlugin::destroy()
{
    if (plugin == nullptr)
        return;

    // A plug-in is deactivated before it is destroyed.
    deactivate();
    plugin->destroy (plugin);
    plugin = nullptr;
    // Once removed from the list, the pump loops skip this instance, even within the pass that
    // destroyed it.
    livePlugins.erase (std::remove (livePlugins.begin(), livePlugins.end(), this), livePlugins.end());
}

void HostedPlugin::onAudioThread (const std::function<void()>& work)
{
    std::thread audio ([&]
    {
        isAudioThread = true;

        // If startProcessing fails, work never runs and stopProcessing is not called.
        if (plugin->startProcessing (plugin))
        {
            work();
            plugin->stopProcessing (plugin);
        }
    });

    // The join makes the caller wait, so work's effects are visible once this returns.
    audio.join();
}

bool HostedPlugin::whileProcessing (const std::function<void()>& block, const std::function<void()>& work)
{
    // Shared with the audio thread by reference; both waits and the join finish before these go
    // out of scope.
    std::mutex lock;
    std::condition_variable changed;
    int blocksRun = 0;
    bool workDone = false;
    int blocksBeforeWorkEnded = 0;

    const auto waitFor = [&] (auto condition)
    {
        std::unique_lock<std::mutex> held (lock);
        // Gives up after 10 seconds and returns the condition's value at that point.
        return changed.wait_for (held, std::chrono::seconds (10), condition);
    };

    std::thread audio ([&]
    {
        isAudioThread = true;

        if (! plugin->startProcessing (plugin))
            return;

        for (;;)
        {
            // Runs without the lock, so it can overlap the main thread's work.
            block();

            std::lock_guard<std::mutex> held (lock);
            ++blocksRun;
            changed.notify_all();

            // Trace: if blocksRun is 5 when work ends, the snapshot is 5, and the loop stops after
            // the next block brings blocksRun to 6.
            if (workDone && blocksRun > blocksBeforeWorkEnded)
                break;
        }

        plugin->stopProcessing (plugin);
    });

    // If startProcessing failed, blocksRun stays 0; this waits the full 10 seconds and work is
    // skipped.
    const bool started = waitFor ([&] { return blocksRun > 0; });

    if (started)
        work();

    {
        std::lock_guard<std::mutex> held (lock);
        workDone = true;
        // The snapshot is taken under the same lock as the audio thread's check, so the audio
        // thread sees both values together.
        blocksBeforeWorkEnded = blocksRun;
    }

    const bool ranOn = waitFor ([&] { return blocksRun > blocksBeforeWorkEnded; });
    audio.join();
    return started && ranOn;
}

HostedPlugin::Block::Block (std::uint32_t numFrames, bool inPlace, std::uint32_t channels) : frames (numFrames)
{
    // Both channel buffers are always allocated; channels only limits channelCount, so with
    // channels 1 the second buffer goes unused.
    for (int ch = 0; ch < 2; ++ch)
    {
        in[ch].assign (frames, 0.0f);
        out[ch].assign (frames, 0.0f);
        inPointers[ch] = in[ch].data();
        // In place, the output pointers alias the inputs, so the plug-in reads and writes the same
        // memory.
        outPointers[ch] = inPlace ? in[ch].data() : out[ch].data();
    }

    input.data32 = inPointers;
    // Clamped to 2, since only two buffers exist.
    input.channelCount = std::min<std::uint32_t> (channels, 2);
    output.data32 = outPointers;
    output.channelCount = std::min<std::uint32_t> (channels, 2);
}

std::int32_t HostedPlugin::process (Block& block, const clap::EventTransport* transport, const EventList& in, EventList& out)
{
    clap::Process p {};
    // In CLAP, -1 means no steady time is available.
    p.steadyTime = -1;
    p.framesCount = block.frames;
    p.transport = transport;
    p.audioInputs = &block.input;
    p.audioOutputs = &block.output;
    p.audioInputsCount = 1;
    p.audioOutputsCount = 1;
    p.inEvents = in.input();
    p.outEvents = out.output();
    return plugin->process (plugin, &p);
}

double HostedPlugin::paramValue (clap::Id id) const
{
    // Returned only when getValue succeeds; every other path throws.
    double value = -1.0;
    const auto* params = extension<clap::PluginParams> (clap::extParams);

    if (params == nullptr || ! params->getValue (plugin, id, &value))
        throw std::runtime_error ("no value for parameter " + std::to_string (id));

    return value;
}

std::string HostedPlugin::paramText (clap::Id id, double value) const
{
    // The 256-byte buffer starts zeroed, and its size is passed so the plug-in can bound what it
    // writes.
    char text[256] {};
    const auto* params = extension<clap::PluginParams> (clap::extParams);

    if (params == nullptr || ! params->valueToText (plugin, id, value, text, sizeof (text)))
        return "<no text>";

    return text;
}

void HostedPlugin::flushParams (const EventList& in, EventList& out)
{
    extension<clap::PluginParams> (clap::extParams)->flush (plugin, in.input(), out.output());
}

//==============================================================================
void HostedPlugin::serve (std::chrono::steady_clock::time_point now)
{
    // Iterates over a copy, because onTimer may register or unregister timers. The count check
    // below skips timers removed earlier in this pass.
    for (auto& [id, period] : std::map<clap::Id, std::uint32_t> (timers))
    {
        auto due = timerDue.find (id);

        if (due == timerDue.end())
        {
            // The first pass that sees a timer only schedules it: a 50 ms timer first seen at t
            // fires on the first pass at or after t+50 ms.
            timerDue[id] = now + std::chrono::milliseconds (period);
            continue;
        }

        if (due->second <= now && timers.count (id) != 0)
        {
            // The next due time counts from now, not from the missed one, so a late pass fires
            // once instead of catching up.
            due->second = now + std::chrono::milliseconds (period);
            ++timerFires;
            extension<clap::PluginTimerSupport> (clap::extTimerSupport)->onTimer (plugin, id);
        }
    }

    // exchange(0) folds any number of requests into one onMainThread call; requests made during
    // that call wait for the next pass.
    if (callbackRequests.exchange (0) > 0 && plugin != nullptr)
    {
        ++mainThreadCallbacks;
        plugin->onMainThread (plugin);
    }
}

void HostedPlugin::pumpAll (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;

    for (;;)
    {
        // Rebuilt on every pass, so registrations, flag updates and removals take effect at once.
        std::vector<pollfd> watched;
        std::vector<HostedPlugin*> owners;

        for (auto* p : livePlugins)
        {
            for (auto& [fd, flags] : p->fds)
            {
                watched.push_back ({ fd, (short) (((flags & clap::PosixFdFlags::read) ? POLLIN : 0)
                                                  | ((flags & clap::PosixFdFlags::write) ? POLLOUT : 0)),
                                     0 });
                owners.push_back (p);
            }
        }

        const auto now = std::chrono::steady_clock::now();

        if (now >= end)
            break;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count();
        // Waits at most 2 ms, so timers and callbacks keep being served even when no descriptors
        // are registered.
        poll (watched.data(), watched.size(), (int) std::min<long long> (left, 2));

        for (std::size_t i = 0; i < watched.size(); ++i)
        {
            if (watched[i].revents == 0)
                continue;

            auto* owner = owners[i];

            // A callback may have made another plug-in drop its descriptors.
            if (std::find (livePlugins.begin(), livePlugins.end(), owner) == livePlugins.end()
                || owner->fds.count (watched[i].fd) == 0)
                continue;

            std::uint32_t flags = 0;
            if (watched[i].revents & POLLIN)                 flags |= clap::PosixFdFlags::read;
            if (watched[i].revents & POLLOUT)                flags |= clap::PosixFdFlags::write;
            // Error and hang-up are reported as the error flag, alongside any read or write
            // readiness.
            if (watched[i].revents & (POLLERR | POLLHUP))    flags |= clap::PosixFdFlags::error;

            ++owner->fdCallbacks;
            owner->extension<clap::PluginPosixFdSupport> (clap::extPosixFdSupport)->onFd (owner->plugin, watched[i].fd, flags);
        }

        // Iterates over a copy and rechecks membership, because serve's callbacks may destroy
        // instances.
        for (auto* p : std::vector<HostedPlugin*> (livePlugins))
            if (std::find (livePlugins.begin(), livePlugins.end(), p) != livePlugins.end())
                p->serve (std::chrono::steady_clock::now());
    }
}

bool HostedPlugin::pumpUntilIdle (std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;

    while (std::chrono::steady_clock::now() < end)
    {
        bool busy = false;
        std::vector<pollfd> watched;
        std::vector<HostedPlugin*> owners;

        for (auto* p : livePlugins)
            for (auto& [fd, flags] : p->fds)
            {
                // This loop asks only for readability: work posted to a plug-in's main thread
                // shows up as input.
                watched.push_back ({ fd, (short) ((flags & clap::PosixFdFlags::read) ? POLLIN : 0), 0 });
                owners.push_back (p);
            }

        // A post to a plug-in's main thread makes one of its descriptors readable at once, so a
        // poll that does not wait sees every piece of work that is still waiting.
        poll (watched.data(), watched.size(), 0);

        for (std::size_t i = 0; i < watched.size(); ++i)
        {
            auto* owner = owners[i];

            if (watched[i].revents == 0 || std::find (livePlugins.begin(), livePlugins.end(), owner) == livePlugins.end()
                || owner->fds.count (watched[i].fd) == 0)
                continue;

            busy = true;
            ++owner->fdCallbacks;
            owner->extension<clap::PluginPosixFdSupport> (clap::extPosixFdSupport)
                ->onFd (owner->plugin, watched[i].fd, (watched[i].revents & POLLIN) ? clap::PosixFdFlags::read : clap::PosixFdFlags::error);
        }

        for (auto* p : std::vector<HostedPlugin*> (livePlugins))
        {
            if (std::find (livePlugins.begin(), livePlugins.end(), p) == livePlugins.end())
                continue;

            const int before = p->timerFires + p->mainThreadCallbacks;
            // A pending callback request counts as busy before serve consumes it.
            busy = busy || p->callbackRequests.load() > 0;
            p->serve (std::chrono::steady_clock::now());
            // A timer firing or a callback running means its work may have posted more, so another
            // pass is needed.
            busy = busy || p->timerFires + p->mainThreadCallbacks != before;
        }

        // Idle only when a whole pass ran nothing at all.
        if (! busy)
            return true;
    }

    return false;
}
