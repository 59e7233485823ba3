#include "ui/OpenGLProbe.h"

#include <juce_core/juce_core.h> // platform macros

#if JUCE_LINUX || JUCE_BSD
 // The framework's X11 connection and its dynamically loaded Xlib functions.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <GL/glx.h>
#endif

#include <cstdlib>

bool OpenGLProbe::isAvailable()
{
    static const bool available = probeDisplay();
    return available;
}

bool OpenGLProbe::probeDisplay()
{
    if (const auto* flag = std::getenv ("KW7_NO_OPENGL"); flag != nullptr && *flag != 0 && *flag != '0')
        return false;

   #if JUCE_LINUX || JUCE_BSD
    // Asked on the framework's own connection, so that the driver the check loads is the one
    // the context then uses.
    return canCreateContextOn (juce::XWindowSystem::getInstance()->getDisplay());
   #else
    return true;
   #endif
}

juce::String OpenGLProbe::rendererOnFrameworkDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    return rendererOn (juce::XWindowSystem::getInstance()->getDisplay());
   #else
    return rendererOn (nullptr);
   #endif
}

bool OpenGLProbe::isSoftwareRenderer (const juce::String& renderer)
{
    for (const auto* name : { "llvmpipe", "softpipe", "swrast", "software" })
        if (renderer.containsIgnoreCase (name))
            return true;
    return false;
}

bool OpenGLProbe::canCreateContextOn (void* x11Display)
{
    const auto renderer = rendererOn (x11Display);
    return renderer.isNotEmpty() && ! isSoftwareRenderer (renderer);
}

juce::String OpenGLProbe::rendererOn (void* x11Display)
{
    if (x11Display == nullptr)
        return {};

   #if JUCE_LINUX || JUCE_BSD
    auto* display = static_cast<::Display*> (x11Display);
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    int errorBase = 0, eventBase = 0;
    if (! glXQueryExtension (display, &errorBase, &eventBase))
        return {};

    // The same kind of configuration the framework's context asks for first, drawable into a
    // window; a small off-screen buffer of it carries the context that names the renderer.
    const int attributes[] { GLX_RENDER_TYPE, GLX_RGBA_BIT,
                             GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
                             GLX_DOUBLEBUFFER, True,
                             GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                             None };
    auto* x11 = juce::X11Symbols::getInstance();
    int count = 0;
    auto* configs = glXChooseFBConfig (display, x11->xDefaultScreen (display), attributes, &count);
    if (configs == nullptr)
        return {};
    const auto config = count > 0 ? configs[0] : nullptr;
    x11->xFree (configs);
    if (config == nullptr)
        return {};

    const int bufferAttributes[] { GLX_PBUFFER_WIDTH, 4, GLX_PBUFFER_HEIGHT, 4, None };
    const auto buffer = glXCreatePbuffer (display, config, bufferAttributes);
    auto* context = glXCreateNewContext (display, config, GLX_RGBA_TYPE, nullptr, True);
    juce::String renderer;
    if (buffer != 0 && context != nullptr)
    {
        const auto previousContext = glXGetCurrentContext();
        const auto previousDrawable = glXGetCurrentDrawable();
        if (glXMakeContextCurrent (display, buffer, buffer, context))
        {
            if (const auto* text = reinterpret_cast<const char*> (glGetString (GL_RENDERER)))
                renderer = juce::String (text);
            // An indirect context draws through the X server, never on the card.
            if (! glXIsDirect (display, context))
                renderer = renderer.isEmpty() ? juce::String ("indirect software") : renderer + " (indirect, software)";
            glXMakeContextCurrent (display, previousDrawable, previousDrawable, previousContext);
        }
    }
    if (context != nullptr)
        glXDestroyContext (display, context);
    if (buffer != 0)
        glXDestroyPbuffer (display, buffer);
    return renderer;
   #else
    return "native";
   #endif
}
