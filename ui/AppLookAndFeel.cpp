/*
 * Adapts the framework's dark look and feel: pop-up menus get a black background and a dark blue
 * highlight, and menu and combo box text uses the condensed regular face. Combo boxes inside the
 * settings panel size their text from that panel's subdivision box. Drawing is left to the base
 * class, except that menu items are drawn without tick marks.
 */
#include "ui/AppLookAndFeel.h"

#include "ui/AppFonts.h"
#include "resources/EmbeddedResources.h"

AppLookAndFeel::AppLookAndFeel()
    : typeface (juce::Typeface::createSystemTypefaceFor (EmbeddedResources::RobotoCondensedRegular_ttf,
                                                         (size_t) EmbeddedResources::RobotoCondensedRegular_ttfSize))
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff1a2a42));
}

AppLookAndFeel::~AppLookAndFeel() = default;

void AppLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                   int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    juce::LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
}

juce::Font AppLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    auto* parent = box.getParentComponent();
    // The settings panel and its subdivision box are found by component name only, so renaming
    // either makes its boxes fall back to the menu font.
    if (parent != nullptr && parent->getName() == settingsPanelName)
    {
        // Every box of the settings panel takes its text height from the subdivision box, so
        // they all read alike whatever their own height.
        float referenceHeight = 0.0f;
        for (auto* child : parent->getChildren())
            if (dynamic_cast<juce::ComboBox*> (child) != nullptr && child->getName() == subdivisionBoxName)
                referenceHeight = (float) child->getHeight();

        // For a subdivision box 40 pixels high, every combo box of the panel gets 24-pixel text,
        // whatever its own height.
        return juce::Font (robotoRegular()).withHorizontalScale (1.0f).withExtraKerningFactor (0.0f).withHeight (referenceHeight * 0.6f);
    }

    return juce::Font (typeface).withHeight (menuFontHeight);
}

void AppLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool /*isTicked*/, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The tick flag is always passed as false, so ticked items are drawn like unticked ones.
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, false, hasSubMenu,
                                             text, shortcutKeyText, icon, textColour);
}

juce::Font AppLookAndFeel::getPopupMenuFont()
{
    return juce::Font (typeface).withHeight (menuFontHeight);
}
