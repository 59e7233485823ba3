#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    A parsed SVG document that can be drawn into an image of any size.

    The framework's own SVG support does the parsing and drawing. The document's natural
    size is its width/height attributes, or its viewBox where those are absent. Bytes that
    are not an SVG document give an invalid renderer: zero size, and empty images.
*/
class SvgRenderer
{
public:
    /** How a document is scaled into an image whose ratio differs from its own. */
    enum class Fit
    {
        toWidth,  // the document spans the image's width
        toHeight  // the document spans the image's height
    };

    SvgRenderer (const void* data, size_t numBytes);
    ~SvgRenderer();

    bool isValid() const noexcept { return drawable != nullptr; }

    /** Width and height in document units; (0, 0) for an invalid document. */
    juce::Point<float> getNaturalSize() const noexcept { return naturalSize; }

    /**
        Draws the document, aspect kept and centred, into a new ARGB image of the given
        size cleared to transparent black. Invalid documents and empty sizes give a null image.
    */
    juce::Image render (int width, int height, Fit fit) const;

    /**
        Renders the document into an image as large as `area` allows while keeping the
        document's aspect ratio: fits to the height when the area is relatively wider than
        the document, otherwise to the width. Sizes round to nearest, halves to even.
    */
    juce::Image renderToFit (juce::Point<float> area) const;

private:
    std::unique_ptr<juce::Drawable> drawable;
    juce::Point<float> naturalSize;
    juce::Rectangle<float> contentArea; // the document's own coordinate space

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SvgRenderer)
};
