#include "ui/SvgViewComponent.h"

#include <cmath>

SvgViewComponent::SvgViewComponent (const void* data, size_t numBytes)
    : renderer (data, numBytes)
{
    setInterceptsMouseClicks (false, false);
}

SvgViewComponent::~SvgViewComponent() = default;

float SvgViewComponent::getDisplayScale() const
{
    const auto scale = juce::Component::getApproximateScaleFactorForComponent (const_cast<SvgViewComponent*> (this));
    return scale > 0.0f ? scale : 1.0f;
}

const juce::Image& SvgViewComponent::getRenderedImage()
{
    // Rendered when first needed after a size change (usually the next paint), so that laying
    // out a window does not wait for the artwork.
    if (getWidth() > 0 && getHeight() > 0)
    {
        const auto scale = getDisplayScale();
        if (getLocalBounds().getBottomRight() != renderedSize || scale != renderedScale)
        {
            renderedSize = getLocalBounds().getBottomRight();
            renderedScale = scale;
            image = renderer.renderToFit ({ (float) getWidth() * scale, (float) getHeight() * scale });
        }
    }
    return image;
}

void SvgViewComponent::resized()
{
    repaint();
}

void SvgViewComponent::paint (juce::Graphics& g)
{
    const auto& current = getRenderedImage();
    if (! current.isValid())
        return;

    // One image pixel per display pixel, centred on whole pixels so nothing is resampled.
    const auto scale = renderedScale;
    const auto x = std::floor (((float) getWidth() * scale - (float) current.getWidth()) * 0.5f) / scale;
    const auto y = std::floor (((float) getHeight() * scale - (float) current.getHeight()) * 0.5f) / scale;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (current, juce::AffineTransform::scale (1.0f / scale).translated (x, y));
}
