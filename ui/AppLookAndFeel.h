#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The editor's look and feel: the framework's dark scheme with combo boxes and pop-up menus
    in the condensed face, black menus with a dark blue highlight, and no tick marks. One
    instance serves every editor of the process (through kit::LNFAllocator).
*/
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Component name by which the settings panel is recognised. */
    static constexpr const char* settingsPanelName = "Settings Component";

    /** Component name of the settings panel's subdivision box, whose height sets the font. */
    static constexpr const char* subdivisionBoxName = "Subdivision";

    static constexpr float menuFontHeight = 20.0f;

    AppLookAndFeel();
    ~AppLookAndFeel() override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

private:
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppLookAndFeel)
};
