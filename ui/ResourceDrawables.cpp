/*
 * Turns named embedded assets into framework drawables, either as vector drawables parsed from the
 * asset's bytes or as images rasterised once through SvgRenderer. setupDrawableButton picks one of
 * these two builders with its rasterise flag and uses it for a button's normal and toggled-on
 * images.
 */
#include "ui/ResourceDrawables.h"

#include "resources/EmbeddedResources.h"
#include "ui/SvgRenderer.h"

std::unique_ptr<juce::Drawable> createDrawableFromResource (const char* resourceName)
{
    int size = 0;
    // findResource writes the asset's byte count into size; a null pointer counts as an unknown
    // name and gives a null drawable.
    const auto* data = EmbeddedResources::findResource (resourceName, size);
    if (data == nullptr)
        return nullptr;

    return juce::Drawable::createFromImageData (data, (size_t) size);
}

std::unique_ptr<juce::DrawableImage> renderSvgResourceToDrawable (const char* resourceName)
{
    int size = 0;
    const auto* data = EmbeddedResources::findResource (resourceName, size);
    // No null check here: SvgRenderer turns null data or zero bytes into an invalid renderer.
    const SvgRenderer renderer (data, (size_t) size);

    auto drawable = std::make_unique<juce::DrawableImage>();
    // Even on failure the caller gets a non-null DrawableImage, only without an image, so it can
    // always be dereferenced.
    if (! renderer.isValid())
        return drawable;

    // Whole natural units, then one and a half times: a 433 x 433 icon becomes 650 x 650.
    const auto natural = renderer.getNaturalSize();
    const auto target = juce::Point<float> ((float) (int) natural.x * 1.5f, (float) (int) natural.y * 1.5f);
    drawable->setImage (renderer.renderToFit (target));
    drawable->setOpacity (1.0f);
    drawable->setOverlayColour (juce::Colours::transparentBlack);
    return drawable;
}

void setupDrawableButton (juce::DrawableButton& button, const char* normalImageName,
                          const char* onImageName, bool rasterise)
{
    const auto make = [rasterise] (const char* name) -> std::unique_ptr<juce::Drawable>
    {
        if (rasterise)
            return renderSvgResourceToDrawable (name);
        return createDrawableFromResource (name);
    };

    const auto normal = make (normalImageName);
    // A null or empty name gives no on image, and setImages then receives null for it.
    const auto on = (onImageName != nullptr && *onImageName != 0) ? make (onImageName) : nullptr;

    // The button copies the drawables it is given.
    button.setImages (normal.get(), nullptr, nullptr, nullptr, on.get());
    button.setClickingTogglesState (true);
    // A default Colour is transparent, so nothing is drawn behind the toggled-on image.
    button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour());
}
