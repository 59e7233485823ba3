#pragma once

/**
    Whether the display can give the editor an OpenGL context. The framework's X11 context
    assumes a usable GLX frame-buffer configuration and would crash on its render thread
    without one (an X server without the GLX extension, a remote display), so the editor
    attaches its context only when this says yes and otherwise paints in software.
    Set KW7_NO_OPENGL=1 to force software painting.
*/
class OpenGLProbe
{
public:
    /** Checked once per process, on first use, on the framework's display; message thread. */
    static bool isAvailable();

    /** The check on the framework's display, without caching. */
    static bool probeDisplay();

    /** The check on a given X display (an X11 Display*); false for none. */
    static bool canCreateContextOn (void* x11Display);
};
