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

bool OpenGLProbe::canCreateContextOn (void* x11Display)
{
    if (x11Display == nullptr)
        return false;

   #if JUCE_LINUX || JUCE_BSD
    auto* display = static_cast<::Display*> (x11Display);
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    int errorBase = 0, eventBase = 0;
    if (! glXQueryExtension (display, &errorBase, &eventBase))
        return false;

    // The same kind of configuration the framework's context asks for first.
    const int attributes[] { GLX_RENDER_TYPE, GLX_RGBA_BIT,
                             GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                             GLX_DOUBLEBUFFER, True,
                             GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                             None };
    auto* x11 = juce::X11Symbols::getInstance();
    int count = 0;
    auto* configs = glXChooseFBConfig (display, x11->xDefaultScreen (display), attributes, &count);
    if (configs == nullptr)
        return false;

    x11->xFree (configs);
    return count > 0;
   #else
    return true;
   #endif
}
