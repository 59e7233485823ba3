// The shared look and feel: fonts of combo boxes and menus, menu colours, no ticks, one instance.
#include <gtest/gtest.h>

#include "kit/LNFAllocator.h"
#include "ui/AppFonts.h"
#include "ui/AppLookAndFeel.h"

namespace
{
// Renders one active, unhighlighted item "1/4", ticked or not, into a transparent 200 by 30 image,
// so two renderings can be compared.
juce::Image drawMenuItem (AppLookAndFeel& lnf, bool ticked)
{
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    lnf.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, true, false, ticked, false, "1/4", {}, nullptr, nullptr);
    return image;
}

// Walks a's size only; callers always pass two images of equal size.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

// Inside the named settings panel, every combo box font takes 0.6 of the subdivision box's height.
TEST (AppLookAndFeel, settingsPanelBoxesTakeTheirHeightFromTheSubdivisionBox)
{
    AppLookAndFeel lnf;
    juce::Component panel;
    panel.setName (AppLookAndFeel::settingsPanelName);
    juce::ComboBox quantise ("Loop Quantize"), subdivision (AppLookAndFeel::subdivisionBoxName);
    panel.addAndMakeVisible (quantise);
    panel.addAndMakeVisible (subdivision);

    // Not laid out yet: 0 x 0.6, raised by the framework to its smallest height.
    EXPECT_FLOAT_EQ (lnf.getComboBoxFont (quantise).getHeight(), 0.1f);

    // The subdivision box is 50 high, so both boxes get 30, even the 80-high quantise box.
    quantise.setBounds (0, 0, 100, 80);
    subdivision.setBounds (0, 100, 100, 50);
    for (auto* box : { &quantise, &subdivision })
    {
        const auto font = lnf.getComboBoxFont (*box);
        EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
        EXPECT_EQ (font.getTypefaceName(), "Roboto Condensed");
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }
}

// The subdivision name only matters inside the settings panel. A box elsewhere, a box with no
// parent and popup menus all get 20.
TEST (AppLookAndFeel, otherBoxesAndMenusUseTheCondensedFaceAtTwenty)
{
    AppLookAndFeel lnf;
    juce::ComboBox orphan;
    juce::Component elsewhere ("Top Bar");
    juce::ComboBox inOtherParent (AppLookAndFeel::subdivisionBoxName);
    elsewhere.addAndMakeVisible (inOtherParent);
    inOtherParent.setBounds (0, 0, 100, 50);

    for (const auto& font : { lnf.getComboBoxFont (orphan), lnf.getComboBoxFont (inOtherParent), lnf.getPopupMenuFont() })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);
        EXPECT_EQ (font.getTypefaceName(), "Roboto Condensed");
        EXPECT_EQ (font.getTypefaceStyle(), "Regular");
    }
}

TEST (AppLookAndFeel, menusAreBlackWithADarkBlueHighlightAndNoTicks)
{
    AppLookAndFeel lnf;
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff000000));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xff1a2a42));
    // Only background and highlight are changed; the text colour stays the base class's.
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::textColourId), juce::LookAndFeel_V4().findColour (juce::PopupMenu::textColourId));

    // Identical ticked and unticked renderings mean no tick is drawn.
    EXPECT_TRUE (samePixels (drawMenuItem (lnf, true), drawMenuItem (lnf, false)));

    // The base class would draw a tick: the comparison above is not vacuous.
    juce::LookAndFeel_V4 plain;
    juce::Image a (juce::Image::ARGB, 200, 30, true), b (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics ga (a), gb (b);
        plain.drawPopupMenuItem (ga, { 0, 0, 200, 30 }, false, true, false, true, false, "1/4", {}, nullptr, nullptr);
        plain.drawPopupMenuItem (gb, { 0, 0, 200, 30 }, false, true, false, false, false, "1/4", {}, nullptr, nullptr);
    }
    EXPECT_FALSE (samePixels (a, b));
}

// The look and feel is made lazily on first request, shared by every live store pointer, and gone
// once the last holder goes.
TEST (AppLookAndFeel, oneInstancePerProcessWhileAnyoneHoldsTheStore)
{
    AppLookAndFeel* first = nullptr;
    {
        juce::SharedResourcePointer<kit::LNFAllocator> store;
        EXPECT_FALSE (store->containsLookAndFeelType<AppLookAndFeel>());
        first = store->getLookAndFeel<AppLookAndFeel>();
        ASSERT_NE (first, nullptr);

        juce::SharedResourcePointer<kit::LNFAllocator> second;
        EXPECT_EQ (second->getLookAndFeel<AppLookAndFeel>(), first);
        EXPECT_TRUE (second->containsLookAndFeelType<AppLookAndFeel>());
    }

    juce::SharedResourcePointer<kit::LNFAllocator> fresh;
    EXPECT_FALSE (fresh->containsLookAndFeelType<AppLookAndFeel>());
}

TEST (AppLookAndFeel, sharedTypefacesAreTheEmbeddedFaces)
{
    const std::tuple<const juce::Typeface::Ptr*, const char*> faces[] {
        { &robotoLight(), "Light" }, { &robotoRegular(), "Regular" }, { &robotoBold(), "Bold" } };
    for (const auto& [face, style] : faces)
    {
        ASSERT_NE (*face, nullptr);
        EXPECT_EQ ((*face)->getName(), "Roboto Condensed");
        EXPECT_EQ ((*face)->getStyle(), style);
    }
    // Repeated calls return the same typeface object.
    EXPECT_EQ (robotoRegular().get(), robotoRegular().get()); // made once
}
