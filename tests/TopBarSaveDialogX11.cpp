// The one place of the tests that talks to the X server directly, through the framework's
// dynamically loaded Xlib functions (the X headers' macros stay out of every other file).
#include <juce_core/juce_core.h> // platform macros

#if JUCE_LINUX || JUCE_BSD
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
#endif

/** The framework looks up the window manager's atoms (WM_STATE, WM_PROTOCOLS, ...) without
    creating them when it first connects. The test display runs no window manager, so they are
    made here, on a connection of its own, before the framework connects; otherwise the first
    top-level window the framework makes asks the server about atom 0 and Xlib ends the process. */
void makeWindowManagerAtoms()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* x = juce::X11Symbols::getInstance();
    if (! x->loadAllSymbols())
        return;
    // Left open until the process ends (kept here, so that it is not taken for a leak): a
    // server that sees its last client go resets, and a reset forgets the atoms.
    static ::Display* display = nullptr;
    if (display == nullptr)
        display = x->xOpenDisplay (nullptr);
    if (display != nullptr)
    {
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS",
                                  "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION",
                                  "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" })
            x->xInternAtom (display, name, False);
        x->xSync (display, False);
    }
   #endif
}
