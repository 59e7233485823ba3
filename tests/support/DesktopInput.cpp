// The framework's Xlib functions are declared only where this is set before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/DesktopInput.h"

void DesktopInput::ignoreXErrors()
{
    // The display is opened, and Xlib's functions loaded, by the framework's first use of it.
    juce::XWindowSystem::getInstance();
    if (auto* x11 = juce::X11Symbols::getInstance())
        x11->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}
