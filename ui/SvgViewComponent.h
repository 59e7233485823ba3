#pragma once

#include "ui/SvgRenderer.h"

/**
    Shows an SVG document as a raster image, re-rendered after each change of the component's
    size (or of its display's scale) at the component's size times the display scale, aspect
    kept, drawn centred and fitted. Used for the full-window backgrounds, where a vector
    redraw on every frame would be wasted work. Draws nothing before its first layout or when
    the bytes are not SVG.
*/
class SvgViewComponent : public juce::Component
{
public:
    SvgViewComponent (const void* data, size_t numBytes);
    ~SvgViewComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The image for the current size, rendered now if the size changed; null before layout. */
    const juce::Image& getRenderedImage();

    /** Scale of the display the component is on; 1 when it is on none. */
    float getDisplayScale() const;

private:
    SvgRenderer renderer;
    juce::Image image;
    juce::Point<int> renderedSize;
    float renderedScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SvgViewComponent)
};
