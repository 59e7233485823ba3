#include "support/WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>

void internWindowManagerAtoms()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    for (const char* atom : { "WM_PROTOCOLS", "WM_STATE", "WM_CHANGE_STATE", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL" })
        XInternAtom (display, atom, False);

    // Left open for the life of the process: an X server without clients resets, and its
    // atoms go with it.
}
