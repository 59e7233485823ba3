// Before the X headers, whose macros (None, Bool ...) it would otherwise meet.
#include <gtest/gtest.h>

// The framework's X declarations are visible only where this is set before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "kit/X11QueueWatch.h"
#include "support/TestHelpers.h"

#include <cstdlib>

// Another X client resizes a window of ours (a window manager, or xdotool, does that), and a call
// of the framework that waits on the server reads the resulting events into the X library's
// queue before the loop has looked at the connection: the connection then has nothing to read,
// and the loop alone would leave the events there until some other event arrived. With the watch
// the window takes its new size at once. (Built without the watch, the test fails with the events
// still queued.)
TEST (X11QueueWatch, eventsAnotherCallReadOffTheConnectionAreDispatchedWithoutWaitingForTheNext)
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        GTEST_SKIP() << "no X display: run under xvfb-run";

    juce::Component window;
    window.setOpaque (true);
    window.setBounds (100, 100, 300, 200);
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    auto* x11 = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);
    const auto handle = (::Window) peer->getNativeHandle();
    const auto syncFrameworkConnection = [&] {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11->xSync (display, False);
    };

    juce::SharedResourcePointer<kit::X11QueueWatch> watch;

    // Settled first: the server has carried out every request the framework made for the new
    // window (the X library holds requests until it flushes them, and one the framework
    // flushed after the other client's resize would undo it), and no event of it waits.
    ASSERT_TRUE (waitUntil ([&] {
        syncFrameworkConnection();
        return deliverPostedMessages() && kit::X11QueueWatch::countStrandedEvents() == 0 && window.getWidth() == 300;
    }));

    ::Display* other = x11->xOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    x11->xResizeWindow (other, handle, 420, 260);
    x11->xSync (other, False);
    x11->xCloseDisplay (other);

    // Nothing runs the message loop between this call and the checks below.
    syncFrameworkConnection();
    ASSERT_GT (kit::X11QueueWatch::countStrandedEvents(), 0);
    EXPECT_EQ (window.getWidth(), 300);

    EXPECT_TRUE (waitUntil ([&] { return window.getWidth() == 420 && window.getHeight() == 260; }, 10000))
        << "the window is " << window.getWidth() << " x " << window.getHeight()
        << ", " << kit::X11QueueWatch::countStrandedEvents() << " events still queued";
    EXPECT_EQ (kit::X11QueueWatch::countStrandedEvents(), 0);
}
