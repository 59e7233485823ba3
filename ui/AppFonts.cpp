/*
 * Hands out the three embedded Roboto Condensed weights as typefaces. Each is built from its font
 * bytes on the first call and then held in a function-local static.
 */
#include "ui/AppFonts.h"

#include "resources/EmbeddedResources.h"

namespace
{
juce::Typeface::Ptr makeTypeface (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace

const juce::Typeface::Ptr& robotoLight()
{
    // The language runs this initialisation once, on the first call, and makes it thread-safe;
    // every later call returns a reference to the same pointer.
    static const juce::Typeface::Ptr typeface = makeTypeface (EmbeddedResources::RobotoCondensedLight_ttf,
                                                              EmbeddedResources::RobotoCondensedLight_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& robotoRegular()
{
    static const juce::Typeface::Ptr typeface = makeTypeface (EmbeddedResources::RobotoCondensedRegular_ttf,
                                                              EmbeddedResources::RobotoCondensedRegular_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& robotoBold()
{
    static const juce::Typeface::Ptr typeface = makeTypeface (EmbeddedResources::RobotoCondensedBold_ttf,
                                                              EmbeddedResources::RobotoCondensedBold_ttfSize);
    return typeface;
}
