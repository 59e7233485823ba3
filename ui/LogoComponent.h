/*
 * Declares a non-copyable component that owns the logo drawable parsed from embedded data and
 * paints it over its bounds.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The logo artwork, stretched over the component's bounds. */
class LogoComponent : public juce::Component
{
public:
    LogoComponent();
    ~LogoComponent() override;

    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;

    /* True when the embedded SVG parsed into a drawable; otherwise paint leaves the component
       blank. */
    bool hasDrawable() const noexcept { return logo != nullptr; }

private:
    std::unique_ptr<juce::Drawable> logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogoComponent)
};
