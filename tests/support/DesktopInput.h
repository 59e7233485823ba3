#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestHelpers.h"

/**
    Puts a component on the desktop as a window of its own (needs an X display: run under
    Xvfb) and feeds it mouse and key events through its window's peer, the way the windowing
    system's events reach it: the framework then decides which component is hit, which takes
    keyboard focus and which receives a key.
*/
class DesktopInput
{
public:
    explicit DesktopInput (juce::Component& c) : window (c)
    {
        ignoreXErrors();
        window.addToDesktop (0);
        window.setVisible (true);
        // A key reaches a component only while its window has the keyboard focus.
        waitUntil ([this] {
            window.toFront (true);
            return peer() != nullptr && peer()->isFocused();
        }, 5000);
    }

    ~DesktopInput()
    {
        window.removeFromDesktop();
    }

    juce::ComponentPeer* peer() const { return window.getPeer(); }
    bool hasFocus() const { return peer() != nullptr && peer()->isFocused(); }

    /** A left click in the middle of target (a descendant of the window, showing). */
    void click (juce::Component& target, juce::ModifierKeys extra = {})
    {
        const auto at = window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
        // Each click a second after the last on the events' clock: two clicks are never taken
        // for a double click, however fast the test runs.
        clock = juce::jmax (clock + 1000, juce::Time::currentTimeMillis());
        send (at, extra);
        send (at, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
        send (at, extra);
        pumpMessages (30);
    }

    void press (const juce::KeyPress& key)
    {
        if (auto* p = peer())
            p->handleKeyPress (key);
        pumpMessages (30);
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            press (juce::KeyPress (c, {}, c));
    }

private:
    /** Outside a standalone program the framework leaves Xlib's default error handler in place,
        which ends the process at the first error; without a window manager the framework asks
        for window-manager properties that do not exist. A window manager's absence is no fault
        of the component under test. */
    static void ignoreXErrors();

    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        if (auto* p = peer())
            p->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 clock++);
    }

    juce::Component& window;
    juce::int64 clock = 0;
};
