#pragma once

#include <juce_graphics/juce_graphics.h>

/*
    The typefaces made from the embedded Roboto Condensed faces. Each is created on its first
    use (never during static initialisation, which in a plug-in library may run before the
    framework is ready) and then lives until the program or library unloads.
    A component makes a juce::Font from one of these and sets the height it needs.
*/

/** Roboto Condensed Light: the information panel. */
const juce::Typeface::Ptr& robotoLight();

/** Roboto Condensed Regular: the settings panel's combo boxes and the looper-number box. */
const juce::Typeface::Ptr& robotoRegular();

/** Roboto Condensed Bold. */
const juce::Typeface::Ptr& robotoBold();
