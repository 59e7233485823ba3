#include "ui/DisplayCheck.h"

#include <juce_core/juce_core.h> // platform macros

#if JUCE_LINUX || JUCE_BSD
 // The framework's own X11 connection: the one its windows would use.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

bool DisplayCheck::canOpenDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr && windowSystem->getDisplay() != nullptr;
   #else
    return true;
   #endif
}
