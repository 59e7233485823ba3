// The framework's X declarations are visible only where this is set before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "kit/X11QueueWatch.h"

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace kit
{
namespace
{
    ::Display* frameworkDisplay()
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        return system != nullptr ? system->getDisplay() : nullptr;
    }
} // namespace

X11QueueWatch::X11QueueWatch()
{
    // The framework opens its display with its first window, which may come after this.
    startTimer (periodMs);
}

X11QueueWatch::~X11QueueWatch()
{
    stopTimer();
}

int X11QueueWatch::countStrandedEvents()
{
    auto* display = frameworkDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    if (display == nullptr || x11 == nullptr)
        return 0;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready: only what is in the queue, without reading or flushing the connection.
    return x11->xEventsQueued (display, QueuedAlready);
}

bool X11QueueWatch::dispatchStrandedEvents()
{
    if (countStrandedEvents() == 0)
        return false;

    // The framework's own callback for its connection's descriptor: it takes every queued event.
    auto* display = frameworkDisplay();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
    return true;
}
} // namespace kit

#else

namespace kit
{
// Elsewhere the windowing system hands every event to the message loop itself.
X11QueueWatch::X11QueueWatch() = default;
X11QueueWatch::~X11QueueWatch() = default;
int X11QueueWatch::countStrandedEvents() { return 0; }
bool X11QueueWatch::dispatchStrandedEvents() { return false; }
} // namespace kit

#endif
