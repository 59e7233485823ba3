#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    No control of a live looper takes the keyboard focus by accident. A clicked button would
    otherwise keep the focus, often after it was hidden and the focus had passed to another
    button, and the next Return or space bar would press a control nobody is looking at.

    Buttons, combo boxes and sliders never take the focus; clicks on any other component do not
    take it either. Text fields (labels that edit, text editors) still take the focus when
    clicked, so typing keeps working there. Message thread.
*/
struct KeyboardFocusRules
{
    /** Applies the rules to root and everything inside it as it stands now. */
    static void applyTo (juce::Component& root);
};
