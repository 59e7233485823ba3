#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*
    Turning embedded SVG assets into drawables, for every user-interface source file.
    Message thread only: they build framework drawables and touch components.
*/

/** The named asset as the framework's vector drawable; null for an unknown name. */
std::unique_ptr<juce::Drawable> createDrawableFromResource (const char* resourceName);

/**
    The named SVG asset rasterised once at 1.5 times its natural size (each side truncated
    to whole units first) and wrapped in a drawable image. An unknown name or bytes that are
    not SVG give a drawable image without an image.
*/
std::unique_ptr<juce::DrawableImage> renderSvgResourceToDrawable (const char* resourceName);

/**
    Gives a button its normal image and, when onImageName is not empty, its toggled-on
    image; makes every click flip the toggle state; and clears the highlight drawn behind a
    toggled-on image. Rasterised images come from renderSvgResourceToDrawable.
*/
void setupDrawableButton (juce::DrawableButton& button, const char* normalImageName,
                          const char* onImageName, bool rasterise = false);
