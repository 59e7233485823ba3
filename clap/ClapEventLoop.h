#pragma once

#include "clap/ClapExtensions.h"

#include <memory>

/**
    JUCE's message loop inside a CLAP host, on the host's main thread.

    Every plug-in instance holds a `ClapEventLoop::Use` from its creation to its destruction. The
    first one in the process starts JUCE on the calling thread (the host's main thread, which so
    becomes JUCE's message thread); the last one shuts JUCE down again, deleting the message
    manager and every DeletedAtShutdown singleton with their threads, so that a host may unload
    the library afterwards. A host that exits with instances alive leaves JUCE running: it is not
    shut down from the library's static destructors, and an instance destroyed after those ran
    is not torn down (see isFinalising).

    JUCE's messages and timers are delivered by the host: one attached instance at a time, the
    driver, registers a timer through the host's timer support and JUCE's file descriptors
    (its message queue, the X11 connection) through its posix-fd support, and the host calls back
    on its main thread. A host that offers neither is asked for its main-thread callback every
    timer period instead, from a small thread of the driver's, and each callback runs the ready
    messages. When the driver goes away, the next attached instance takes over.
*/
class ClapEventLoop
{
public:
    class Use
    {
    public:
        Use();
        ~Use();

        Use (const Use&) = delete;
        Use& operator= (const Use&) = delete;
    };

    /** Main thread: an initialised plug-in offers its host to drive the loop. */
    static void attach (const clap::Plugin& plugin, const clap::Host& host);

    /** Main thread: the plug-in is being destroyed. */
    static void detach (const clap::Plugin& plugin);

    /** The host's callbacks of the timer and posix-fd extensions (main thread). */
    static void onTimer (const clap::Plugin& plugin, clap::Id timerId);
    static void onFd (const clap::Plugin& plugin, int fd, std::uint32_t flags);

    /** Main thread: the host's on_main_thread callback. Runs the ready messages unless a
        timer drives the loop. */
    static void onMainThread (const clap::Plugin& plugin);

    /** Main thread: runs every JUCE message and file-descriptor callback that is ready. Also
        called from the plug-in's main-thread entry points when no host drives the loop. */
    static void dispatchPending();

    /** True when some attached host delivers timer callbacks. */
    static bool isDriven();

    /** True once the library's static objects are being destroyed (the process exits, or the
        host unloads the library with instances alive): JUCE must not be touched any more. */
    static bool isFinalising() noexcept;

    class Loop;
};
