#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

/**
    On a desktop the window manager has interned its atoms long before a program opens a window;
    the framework reads them once, when it first talks to the X server, and later writes
    properties named by them without checking. Xvfb runs no window manager, so a test program
    that puts components on windows interns them first, before the framework connects. Nothing
    happens without a display.

    The X library is loaded at run time, as the framework loads it, so that no test program has
    to link it.
*/
inline void internWindowManagerAtoms()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return;

    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    void* display = openDisplay != nullptr && internAtom != nullptr ? openDisplay (nullptr) : nullptr;
    if (display == nullptr)
        return;

    for (const char* atom : { "WM_PROTOCOLS", "WM_STATE", "WM_CHANGE_STATE", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL" })
        internAtom (display, atom, 0 /* False: create it */);

    // The connection and the library stay open for the life of the process: an X server
    // without clients resets, and its atoms go with it. Held here, it is no leak to a checker.
    static void* const keptOpen = display;
    (void) keptOpen;
}
