// Embedded assets: lookup by name, the natural sizes of the artwork, the fonts and the click.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "resources/EmbeddedResources.h"
#include "ui/ResourceDrawables.h"
#include "ui/SvgRenderer.h"

#include <cstring>

namespace
{
// One row per embedded resource, pairing its lookup name with the generated data and size, so each
// lookup can be checked against the constants directly.
struct Asset
{
    const char* name;
    const char* data; // the generated constant
    int size;
    // Non-SVG rows carry 0, 0 because only SVG rows are checked against a natural size.
    float width, height; // natural size, SVG only
};

// The name is stringized and pasted onto "Size", so the row for logo_svg uses "logo_svg",
// EmbeddedResources::logo_svg and EmbeddedResources::logo_svgSize; a misspelt name fails to
// compile instead of failing a lookup.
#define KW7_ASSET(n, w, h) Asset { #n, EmbeddedResources::n, EmbeddedResources::n##Size, w, h }

const Asset assets[] {
    KW7_ASSET (logo_svg, 575.8f, 107.8f),
    KW7_ASSET (settings_background_svg, 2199, 1130),
    KW7_ASSET (background_svg, 2200, 1275),
    KW7_ASSET (toggle_off_svg, 39, 40),
    KW7_ASSET (toggle_on_svg, 39, 39),
    KW7_ASSET (down_svg, 26, 16),
    KW7_ASSET (up_svg, 26, 16),
    KW7_ASSET (base_click_wav, 0, 0),
    KW7_ASSET (reverse_svg, 167, 165),
    KW7_ASSET (reverse_on_svg, 167, 165),
    KW7_ASSET (scramble_svg, 167, 165),
    KW7_ASSET (redo_svg, 167, 165),
    KW7_ASSET (undo_svg, 167, 165),
    KW7_ASSET (half_svg, 167, 165),
    KW7_ASSET (double_svg, 167, 165),
    KW7_ASSET (clear_svg, 230, 230),
    KW7_ASSET (fade_svg, 150, 150),
    KW7_ASSET (stop_svg, 230, 230),
    KW7_ASSET (feedback_svg, 185, 42),
    KW7_ASSET (play_svg, 433, 433),
    KW7_ASSET (record_svg, 433, 433),
    KW7_ASSET (record_bg_svg, 433, 433),
    KW7_ASSET (record_master_svg, 265, 130),
    KW7_ASSET (record_slave_svg, 265, 130),
    KW7_ASSET (overdub_svg, 433, 433),
    KW7_ASSET (fb_slider_thumb_svg, 40, 40),
    KW7_ASSET (save_svg, 73, 74),
    KW7_ASSET (metro_disabled_svg, 51, 69),
    KW7_ASSET (metro_enabled_svg, 51, 69),
    KW7_ASSET (settings_disabled_svg, 77, 76),
    KW7_ASSET (settings_enabled_svg, 77, 76),
    KW7_ASSET (kw_connect_svg, 23.077f, 30),
    KW7_ASSET (link_disabled_svg, 800, 800),
    KW7_ASSET (link_enabled_svg, 800, 800),
    KW7_ASSET (mute_enabled_svg, 51, 69),
    KW7_ASSET (mute_disabled_svg, 51, 69),
    KW7_ASSET (solo_enabled_svg, 51, 69),
    KW7_ASSET (solo_disabled_svg, 51, 69),
    KW7_ASSET (DINRegular_ttf, 0, 0),
    KW7_ASSET (RobotoCondensedBold_ttf, 0, 0),
    KW7_ASSET (RobotoCondensedRegular_ttf, 0, 0),
    KW7_ASSET (RobotoCondensedLight_ttf, 0, 0),
};

#undef KW7_ASSET

// Kind is decided by the name's suffix alone; "_wav" and "_ttf" rows are skipped by the SVG
// checks.
bool isSvg (const Asset& a) { return juce::String (a.name).endsWith ("_svg"); }
} // namespace

TEST (EmbeddedResources, everyAssetIsFoundByNameWithItsConstantAndSize)
{
    // The table has 42 rows, and the final check wants 42 distinct hashes, so no two names may
    // collide.
    EXPECT_EQ (std::size (assets), 42u);
    juce::SortedSet<juce::uint32> hashes;

    for (const auto& asset : assets)
    {
        SCOPED_TRACE (asset.name);
        // Starting at -1 means a lookup that never writes the size is caught.
        int size = -1;
        const auto* found = EmbeddedResources::findResource (asset.name, size);
        // Pointer equality: the lookup must return the generated constant itself, not merely equal
        // bytes.
        EXPECT_EQ (found, asset.data);
        EXPECT_EQ (size, asset.size);
        EXPECT_GT (size, 0);

        // The documented hash: h * 31 + c over signed bytes, 32-bit wrap-around.
        juce::uint32 h = 0;
        for (const char* c = asset.name; *c != 0; ++c)
            h = h * 31u + (juce::uint32) (juce::int32) (signed char) *c;
        EXPECT_NE (h, 0u);
        hashes.add (h);
    }
    EXPECT_EQ (hashes.size(), 42);
}

TEST (EmbeddedResources, unknownEmptyNullAndCaseChangedNamesFindNothing)
{
    // Lookup is exact and case-sensitive: a missing suffix, a trailing space, a dot for the
    // underscore or changed case must all miss.
    for (const char* name : { "", "logo", "logo_svg ", "Logo_svg", "LOGO_SVG", "logo.svg", "dinregular_ttf",
                              "robotoCondensedBold_ttf", "base_click_WAV", "\xc3\xa9logo_svg" })
    {
        SCOPED_TRACE (name);
        // Preset to a nonzero value so the test sees a miss reset the size to 0.
        int size = 1234;
        EXPECT_EQ (EmbeddedResources::findResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    int size = 1234;
    EXPECT_EQ (EmbeddedResources::findResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    // The drawable helper returns null when the name misses, rather than an empty drawable.
    EXPECT_EQ (createDrawableFromResource ("Logo_svg"), nullptr);
}

TEST (EmbeddedResources, svgAssetsParseWithTheirNaturalSizeAndCoverTheirCanvas)
{
    for (const auto& asset : assets)
    {
        if (! isSvg (asset))
            continue;
        SCOPED_TRACE (asset.name);

        const SvgRenderer renderer (asset.data, (size_t) asset.size);
        ASSERT_TRUE (renderer.isValid());
        // For logo_svg the renderer must report 575.8 by 107.8, as the table lists.
        EXPECT_FLOAT_EQ (renderer.getNaturalSize().x, asset.width);
        EXPECT_FLOAT_EQ (renderer.getNaturalSize().y, asset.height);

        // The artwork may only use what the framework's parser draws.
        const auto text = juce::String::createStringFromData (asset.data, asset.size);
        // Each of these element tags makes the test fail if it occurs anywhere in the SVG text.
        for (const char* banned : { "<text", "<filter", "<mask", "<image", "<style", "<use" })
            EXPECT_FALSE (text.contains (banned)) << banned;

        // Image buttons place a drawable by its bounds: every asset spans its whole canvas, so
        // the states of a button line up.
        const auto drawable = createDrawableFromResource (asset.name);
        ASSERT_NE (drawable, nullptr);
        const auto bounds = drawable->getDrawableBounds();
        // The drawable's bounds must start at the origin and match the natural size to within
        // 0.01.
        EXPECT_NEAR (bounds.getX(), 0.0f, 0.01f);
        EXPECT_NEAR (bounds.getY(), 0.0f, 0.01f);
        EXPECT_NEAR (bounds.getWidth(), asset.width, 0.01f);
        EXPECT_NEAR (bounds.getHeight(), asset.height, 0.01f);

        // Something is drawn.
        const auto image = renderer.render (64, 64, SvgRenderer::Fit::toWidth);
        bool anyInk = false;
        for (int y = 0; y < image.getHeight() && ! anyInk; ++y)
            for (int x = 0; x < image.getWidth() && ! anyInk; ++x)
                anyInk = image.getPixelAt (x, y).getAlpha() > 0;
        EXPECT_TRUE (anyInk);
    }
}

TEST (EmbeddedResources, iconsCarryTheColoursTheirStatesName)
{
    const std::pair<const char*, const char*> colours[] {
        { "toggle_on_svg", "#00c0ff" },    { "save_svg", "#D5D5D5" },
        { "metro_disabled_svg", "#D5D5D5" }, { "metro_enabled_svg", "#E4D30E" },
        { "settings_disabled_svg", "#D5D5D5" }, { "kw_connect_svg", "#A4A4A4" },
        { "link_disabled_svg", "#7a7b7c" }, { "link_enabled_svg", "#100f0d" },
        { "mute_enabled_svg", "#D5D5D5" }, { "mute_disabled_svg", "#E4D30E" },
        { "solo_enabled_svg", "#3EC1EA" }, { "solo_disabled_svg", "#D5D5D5" },
    };
    for (const auto& [name, colour] : colours)
    {
        int size = 0;
        const auto* data = EmbeddedResources::findResource (name, size);
        ASSERT_NE (data, nullptr) << name;
        // Case is ignored because the table mixes lower-case and upper-case hex digits.
        EXPECT_TRUE (juce::String::createStringFromData (data, size).containsIgnoreCase (colour)) << name;
    }
}

TEST (EmbeddedResources, fontsBecomeTypefacesOfTheirFamilies)
{
    const std::tuple<const char*, const char*, const char*> fonts[] {
        { "RobotoCondensedRegular_ttf", "Roboto Condensed", "Regular" },
        { "RobotoCondensedBold_ttf", "Roboto Condensed", "Bold" },
        { "RobotoCondensedLight_ttf", "Roboto Condensed", "Light" },
        { "DINRegular_ttf", "Roboto", "Regular" },
    };
    for (const auto& [name, family, style] : fonts)
    {
        SCOPED_TRACE (name);
        int size = 0;
        const auto* data = EmbeddedResources::findResource (name, size);
        ASSERT_NE (data, nullptr);
        // The typeface is built from the embedded bytes, so the family and style come from the
        // font data.
        const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), family);
        EXPECT_EQ (typeface->getStyle(), style);
        // A 20-pixel rendering of "KW-7" wider than 10 pixels shows the glyphs have real advances.
        EXPECT_GT (juce::Font (typeface).withHeight (20.0f).getStringWidthFloat ("KW-7"), 10.0f);
    }
}

TEST (EmbeddedResources, clickIsAShortDecayingStereoBurst)
{
    juce::WavAudioFormat wav;
    auto reader = std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (
        new juce::MemoryInputStream (EmbeddedResources::base_click_wav, (size_t) EmbeddedResources::base_click_wavSize, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    // Stereo 16-bit frames take 4 bytes each, so 12172 bytes are 3043 frames, about 69 ms at 44100
    // Hz.
    EXPECT_EQ (reader->lengthInSamples * 4, 12172);

    juce::AudioBuffer<float> click (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&click, 0, click.getNumSamples(), 0, true, true));

    const auto peakOf = [&] (int start, int length) { return click.getMagnitude (0, start, length); };
    // At 44100 Hz, 441 samples are 10 ms.
    EXPECT_GT (peakOf (0, 441), 0.5f);                                    // loud within 10 ms
    // The window from sample 1323 to 1764 covers 30 to 40 ms; its peak must be below a fifth of
    // the opening peak.
    EXPECT_LT (peakOf (1323, 441), peakOf (0, 441) * 0.2f);               // decayed by 30-40 ms
    EXPECT_EQ (click.getSample (0, click.getNumSamples() - 1), 0.0f);     // ends on silence
    EXPECT_EQ (click.getSample (0, 0), 0.0f);                             // and starts from it
    // Every sample must match across the two channels.
    for (int i = 0; i < click.getNumSamples(); ++i)
        ASSERT_EQ (click.getSample (0, i), click.getSample (1, i));
}
