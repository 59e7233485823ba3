#include "clap/ClapEventLoop.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace juce
{
// The Linux message pump of juce_events (juce_linux_Messaging.cpp): runs the callbacks of every
// ready file descriptor, the message queue's included.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr std::uint32_t timerPeriodMs = 10;
}

class ClapEventLoop::Loop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    Loop()
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~Loop() override
    {
        jassert (clients.empty());
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    void attach (const clap::Plugin& plugin, const clap::Host& host)
    {
        Client client;
        client.plugin = &plugin;
        client.host = &host;
        client.timers = static_cast<const clap::HostTimerSupport*> (host.getExtension (&host, clap::extTimerSupport));
        client.fds = static_cast<const clap::HostPosixFdSupport*> (host.getExtension (&host, clap::extPosixFdSupport));

        if (client.timers != nullptr && (client.timers->registerTimer == nullptr || client.timers->unregisterTimer == nullptr))
            client.timers = nullptr;

        if (client.fds != nullptr && (client.fds->registerFd == nullptr || client.fds->unregisterFd == nullptr))
            client.fds = nullptr;

        clients.push_back (client);

        // A host that can deliver timers or descriptors drives better than main-thread
        // callbacks requested from a ticking thread: it takes over from such a driver.
        if (driver != nullptr && isCallbackDriver() && (client.timers != nullptr || client.fds != nullptr))
            releaseDriver();

        if (driver == nullptr)
            chooseDriver();
    }

    void detach (const clap::Plugin& plugin)
    {
        const auto it = std::find_if (clients.begin(), clients.end(), [&] (auto& c) { return c.plugin == &plugin; });

        if (it == clients.end())
            return;

        const bool wasDriver = driver == &*it;

        if (wasDriver)
            releaseDriver();

        clients.erase (it);

        if (wasDriver)
            chooseDriver();
    }

    void onTimer (const clap::Plugin& plugin, clap::Id id)
    {
        if (driver == nullptr || driver->plugin != &plugin || id != timerId)
            return;

        if (fdsChanged.exchange (false))
            syncFds();

        dispatchPending();
    }

    void onFd (const clap::Plugin& plugin, int fd)
    {
        if (driver == nullptr || driver->plugin != &plugin)
            return;

        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);

        if (fdsChanged.exchange (false))
            syncFds();
    }

    bool isDriven() const noexcept { return driver != nullptr && timerId != clap::invalidId; }

    /** Main thread, from the plug-in's on_main_thread: the callback a ticker requested. */
    void onMainThreadCallback (const clap::Plugin& plugin)
    {
        if (ticker != nullptr && driver != nullptr && driver->plugin == &plugin)
            ticker->pending.store (false);
    }

    static void dispatchPending()
    {
        // Bounded, so that a callback which keeps re-posting itself cannot hold the host's thread.
        for (int pass = 0; pass < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++pass)
        {
        }
    }

private:
    struct Client
    {
        const clap::Plugin* plugin = nullptr;
        const clap::Host* host = nullptr;
        const clap::HostTimerSupport* timers = nullptr;
        const clap::HostPosixFdSupport* fds = nullptr;
    };

    void chooseDriver()
    {
        jassert (driver == nullptr);

        auto it = std::find_if (clients.begin(), clients.end(), [] (auto& c) { return c.timers != nullptr; });

        if (it == clients.end())
            it = std::find_if (clients.begin(), clients.end(), [] (auto& c) { return c.fds != nullptr; });

        if (it == clients.end() && ! clients.empty())
        {
            // Neither timers nor descriptors: the host's main-thread callback, which every host
            // has, is asked for at the timer's period, and each one runs the ready messages.
            driver = &clients.front();
            juce::Logger::writeToLog ("The host offers neither timer nor posix-fd support: the looper's messages run "
                                      "in main-thread callbacks that it asks the host for every "
                                      + juce::String (timerPeriodMs) + " ms");
            ticker = std::make_unique<Ticker> (*driver->host);
            return;
        }

        if (it == clients.end())
            return;

        driver = &*it;

        if (driver->timers != nullptr && ! driver->timers->registerTimer (driver->host, timerPeriodMs, &timerId))
            timerId = clap::invalidId;

        syncFds();
    }

    void releaseDriver()
    {
        // Joined here, on the main thread, before the host it asks may go away.
        ticker.reset();

        if (timerId != clap::invalidId)
            driver->timers->unregisterTimer (driver->host, timerId);

        timerId = clap::invalidId;

        if (driver->fds != nullptr)
            for (auto fd : registeredFds)
                driver->fds->unregisterFd (driver->host, fd);

        registeredFds.clear();
        driver = nullptr;
    }

    /** Makes the driver's host watch exactly the descriptors JUCE watches now. */
    void syncFds()
    {
        if (driver == nullptr || driver->fds == nullptr)
            return;

        auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (wanted.begin(), wanted.end());

        for (auto fd : registeredFds)
            if (! std::binary_search (wanted.begin(), wanted.end(), fd))
                driver->fds->unregisterFd (driver->host, fd);

        std::vector<int> now;

        for (auto fd : wanted)
        {
            if (std::binary_search (registeredFds.begin(), registeredFds.end(), fd)
                || driver->fds->registerFd (driver->host, fd, clap::PosixFdFlags::read | clap::PosixFdFlags::error))
                now.push_back (fd);
        }

        registeredFds = std::move (now);
    }

    void fdCallbacksChanged() override
    {
        // JUCE adds descriptors on whatever thread opens them; the host may only be told on its
        // main thread, so a change seen elsewhere waits for the next timer callback.
        if (juce::MessageManager::existsAndIsCurrentThread())
            syncFds();
        else
            fdsChanged.store (true);
    }

    /**
        Asks a host that offers nothing else for a main-thread callback every timer period
        (the host's request_callback may be called from any thread). A request that the host
        has not served yet is not repeated.
    */
    struct Ticker
    {
        explicit Ticker (const clap::Host& h) : host (h), thread ([this] { run(); }) {}

        ~Ticker()
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                stopping = true;
            }
            wake.notify_all();
            thread.join();
        }

        void run()
        {
            std::unique_lock<std::mutex> sl (lock);

            int unanswered = 0;

            while (! wake.wait_for (sl, std::chrono::milliseconds (timerPeriodMs), [this] { return stopping; }))
            {
                if (! pending.exchange (true) || ++unanswered >= 50)
                {
                    unanswered = 0;
                    host.requestCallback (&host);
                }
            }
        }

        const clap::Host& host;
        std::atomic<bool> pending { false };
        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::thread thread; // last: it starts once everything above is ready
    };

    bool isCallbackDriver() const noexcept { return ticker != nullptr; }

    std::list<Client> clients; // a list: the driver pointer stays valid while others come and go
    Client* driver = nullptr;
    std::unique_ptr<Ticker> ticker;
    clap::Id timerId = clap::invalidId;
    std::vector<int> registeredFds; // sorted
    std::atomic<bool> fdsChanged { false };
};

//==============================================================================
namespace
{
/**
    Who uses JUCE, and whether the library's static objects are being destroyed. Every member is
    trivially destructible, so this outlives every static object of the library: a host may call
    in from its own exit handlers after they are gone.
*/
struct Lifetime
{
    std::mutex lock; // trivially destructible in libstdc++
    int useCount = 0;
    juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
    ClapEventLoop::Loop* loop = nullptr;
    std::atomic<bool> finalising { false };
};

static_assert (std::is_trivially_destructible_v<std::mutex> && std::is_trivially_destructible_v<std::atomic<bool>>);

Lifetime lifetime;

/**
    Made once, right after JUCE first starts, so that its destruction at exit (or at unload)
    comes before that of JUCE's own static objects, which JUCE made while starting. From then on
    nothing here touches JUCE: with instances still alive at exit, JUCE is not shut down at all
    (the process is ending), and an instance destroyed afterwards is left alone.
*/
struct FinalisationWatch
{
    ~FinalisationWatch() { lifetime.finalising.store (true); }
};
} // namespace

ClapEventLoop::Use::Use()
{
    const std::lock_guard<std::mutex> lock (lifetime.lock);

    if (lifetime.useCount++ == 0)
    {
        // Creates the message manager: this thread, the host's main thread, is the message thread.
        lifetime.juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        lifetime.loop = new Loop();
        static FinalisationWatch watch;
    }
}

ClapEventLoop::Use::~Use()
{
    if (isFinalising())
        return;

    const std::lock_guard<std::mutex> lock (lifetime.lock);

    if (--lifetime.useCount == 0)
    {
        delete std::exchange (lifetime.loop, nullptr);
        // Deletes every DeletedAtShutdown object and the message manager: JUCE shuts down once,
        // with its last user.
        delete std::exchange (lifetime.juceInitialiser, nullptr);
    }
}

bool ClapEventLoop::isFinalising() noexcept
{
    return lifetime.finalising.load();
}

void ClapEventLoop::attach (const clap::Plugin& plugin, const clap::Host& host)
{
    if (auto* loop = lifetime.loop)
        loop->attach (plugin, host);
}

void ClapEventLoop::detach (const clap::Plugin& plugin)
{
    if (auto* loop = lifetime.loop)
        loop->detach (plugin);
}

void ClapEventLoop::onTimer (const clap::Plugin& plugin, clap::Id timerId)
{
    if (auto* loop = lifetime.loop)
        loop->onTimer (plugin, timerId);
}

void ClapEventLoop::onFd (const clap::Plugin& plugin, int fd, std::uint32_t)
{
    if (auto* loop = lifetime.loop)
        loop->onFd (plugin, fd);
}

void ClapEventLoop::dispatchPending()
{
    if (lifetime.loop != nullptr)
        Loop::dispatchPending();
}

void ClapEventLoop::onMainThread (const clap::Plugin& plugin)
{
    if (auto* loop = lifetime.loop)
    {
        loop->onMainThreadCallback (plugin);

        if (! loop->isDriven())
            Loop::dispatchPending();
    }
}

bool ClapEventLoop::isDriven()
{
    return lifetime.loop != nullptr && lifetime.loop->isDriven();
}
