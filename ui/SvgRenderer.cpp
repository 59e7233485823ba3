/*
 * Parses SVG bytes once into a framework drawable and records its natural size and the coordinate
 * space its shapes are in, then draws it into new images scaled to fit. The constructor leaves the
 * renderer invalid on any failure. render maps the content area onto an image of a given size, and
 * renderToFit chooses that size from the aspect ratio before calling render.
 */
#include "ui/SvgRenderer.h"

#include <cmath>

namespace
{
/** A length attribute in user units: plain numbers and "px"; anything else is unusable (0). */
float parseLength (const juce::String& text)
{
    auto t = text.trim();
    // "12px" becomes "12", while "50%" or "3em" fail the character check and give 0.
    if (t.endsWithIgnoreCase ("px"))
        t = t.dropLastCharacters (2).trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789.+-eE"))
        return 0.0f;
    const auto v = t.getFloatValue();
    // Zero, negative or infinite values give 0, so the caller falls back to the viewBox.
    return std::isfinite (v) && v > 0.0f ? v : 0.0f;
}

juce::Rectangle<float> parseViewBox (const juce::String& text)
{
    // Commas and whitespace both separate the values, so "0,0 433 433" gives four tokens.
    auto tokens = juce::StringArray::fromTokens (text.replaceCharacter (',', ' '), " \t\r\n", {});
    tokens.removeEmptyStrings();
    if (tokens.size() != 4)
        return {};
    juce::Rectangle<float> box (tokens[0].getFloatValue(), tokens[1].getFloatValue(),
                                tokens[2].getFloatValue(), tokens[3].getFloatValue());
    // A zero or negative size gives an empty rectangle, which is treated as no viewBox.
    return box.getWidth() > 0.0f && box.getHeight() > 0.0f ? box : juce::Rectangle<float>();
}
} // namespace

SvgRenderer::SvgRenderer (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return;

    // Returns null unless the document's root tag is svg.
    auto xml = juce::parseXMLIfTagMatches (juce::String::createStringFromData (data, (int) numBytes), "svg");
    if (xml == nullptr)
        return;

    const auto viewBox = parseViewBox (xml->getStringAttribute ("viewBox"));
    auto width = parseLength (xml->getStringAttribute ("width"));
    auto height = parseLength (xml->getStringAttribute ("height"));
    if (width <= 0.0f)
        width = viewBox.getWidth();
    if (height <= 0.0f)
        height = viewBox.getHeight();
    if (width <= 0.0f || height <= 0.0f)
        return;

    auto parsed = juce::Drawable::createFromSVG (*xml);
    if (parsed == nullptr)
        return;

    // The framework leaves shapes in viewBox units unless the document asks for an explicit
    // preserveAspectRatio, in which case it has already mapped them onto width x height.
    const bool mappedToSize = ! viewBox.isEmpty() && xml->hasAttribute ("preserveAspectRatio");
    // For example, with viewBox "0 0 100 50", width 200, no height and no preserveAspectRatio, the
    // shapes stay in the 100 x 50 viewBox space, and the natural size is 200 x 50.
    contentArea = (viewBox.isEmpty() || mappedToSize) ? juce::Rectangle<float> (width, height) : viewBox;
    naturalSize = { width, height };
    drawable = std::move (parsed);
}

SvgRenderer::~SvgRenderer() = default;

juce::Image SvgRenderer::render (int width, int height, Fit fit) const
{
    if (! isValid() || width <= 0 || height <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    // The fit decides which axis fills the image, and the other axis is centred. For example,
    // content of 100 x 50 into 200 x 120 with toWidth gives scale 2 and offsetY (120 - 100) / 2 =
    // 10.
    const auto scale = fit == Fit::toWidth ? (float) width / contentArea.getWidth()
                                           : (float) height / contentArea.getHeight();
    const auto offsetX = ((float) width - contentArea.getWidth() * scale) * 0.5f;
    const auto offsetY = ((float) height - contentArea.getHeight() * scale) * 0.5f;
    const auto transform = juce::AffineTransform::translation (-contentArea.getX(), -contentArea.getY())
                               .scaled (scale)
                               .translated (offsetX, offsetY);
    drawable->draw (g, 1.0f, transform);
    return image;
}

juce::Image SvgRenderer::renderToFit (juce::Point<float> area) const
{
    if (! isValid() || ! (area.x > 0.0f) || ! (area.y > 0.0f))
        return {};

    // The ratio is computed in double before narrowing to float.
    const auto aspect = (float) ((double) naturalSize.x / (double) naturalSize.y);
    const auto target = area.x / area.y;
    const auto roundEven = [] (float v) { return (int) std::nearbyint (v); }; // default mode: halves to even

    // Only a strictly wider area fits to the height. For example, a 433 x 433 document in a 649.5
    // x 649.5 area takes the width path, and 649.5 rounds to the even 650, giving 650 x 650.
    if (target > aspect)
        return render (roundEven (area.y * aspect), roundEven (area.y), Fit::toHeight);

    return render (roundEven (area.x), roundEven (area.x / aspect), Fit::toWidth);
}
