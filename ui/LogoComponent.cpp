/*
 * Parses the embedded logo SVG once, at construction, and paints it stretched over the whole
 * bounds; if parsing yields no drawable, nothing is painted.
 */
#include "ui/LogoComponent.h"

#include "resources/EmbeddedResources.h"

LogoComponent::LogoComponent()
    : logo (juce::Drawable::createFromImageData (EmbeddedResources::logo_svg, (size_t) EmbeddedResources::logo_svgSize))
{
    setName ("Logo");
}

LogoComponent::~LogoComponent() = default;

void LogoComponent::paint (juce::Graphics& g)
{
    if (logo != nullptr)
        logo->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
}
