#pragma once

#include <juce_core/juce_core.h>

/**
    Whether the display can give the editor a hardware OpenGL context. The framework's X11
    context assumes a usable GLX frame-buffer configuration and would crash on its render thread
    without one (an X server without the GLX extension, a remote display), so the editor
    attaches its context only when this says yes and otherwise paints in software. A software
    OpenGL renderer (Mesa's llvmpipe, softpipe, swrast) is refused too: it rasterises every frame
    on the CPU, at many times the cost of the framework's own software painting.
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

    /** The renderer a context on this X display (an X11 Display*) reports (GL_RENDERER); empty
        when no context can be made. */
    static juce::String rendererOn (void* x11Display);

    /** rendererOn the framework's display. */
    static juce::String rendererOnFrameworkDisplay();

    /** Whether a GL_RENDERER text names a renderer that draws on the CPU. */
    static bool isSoftwareRenderer (const juce::String& renderer);
};
