// Rasterising SVG documents: natural sizes, the 1.5x icon images, the background view.
#include <gtest/gtest.h>

#include "resources/EmbeddedResources.h"
#include "support/TestHelpers.h"
#include "ui/ResourceDrawables.h"
#include "ui/SvgRenderer.h"
#include "ui/SvgViewComponent.h"

namespace
{
// Passes the string's bytes with their explicit count, so documents without a terminator or with
// embedded zero bytes reach the renderer unchanged.
SvgRenderer rendererFor (const std::string& svg)
{
    return SvgRenderer (svg.data(), svg.size());
}
} // namespace

// Width and height attributes win over a viewBox: 39px x 40px beside a 10 x 10 viewBox stays 39 x
// 40. Without them, or with percentages, the viewBox's third and fourth numbers give the size,
// whether they are separated by spaces or commas.
TEST (SvgRenderer, naturalSizeComesFromSizeAttributesElseTheViewBox)
{
    const std::tuple<std::string, float, float> cases[] {
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="39" height="40"><rect width="39" height="40"/></svg>)", 39, 40 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="39px" height="40px" viewBox="0 0 10 10"/>)", 39, 40 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 575.8 107.8"/>)", 575.8f, 107.8f },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="10,20,30,40"/>)", 30, 40 },
        { R"(<svg xmlns="http://www.w3.org/2000/svg" width="100%" height="50%" viewBox="0 0 8 6"/>)", 8, 6 },
    };
    for (const auto& [text, w, h] : cases)
    {
        SCOPED_TRACE (text);
        const auto renderer = rendererFor (text);
        // ASSERT_TRUE returns from the whole test, so the cases after a document that fails to
        // parse are not checked.
        ASSERT_TRUE (renderer.isValid());
        EXPECT_FLOAT_EQ (renderer.getNaturalSize().x, w);
        EXPECT_FLOAT_EQ (renderer.getNaturalSize().y, h);
    }
}

// Each input must give an invalid renderer with a zero size, and both render paths must yield
// invalid images. The last input is well-formed SVG but has neither size attributes nor a viewBox.
TEST (SvgRenderer, bytesThatAreNotSvgGiveNothing)
{
    const std::string cases[] { "", "hello", "<html><body/></html>", "<svg", "\x89PNG\r\n\x1a\n",
                                R"(<svg xmlns="http://www.w3.org/2000/svg"/>)" /* no size at all */ };
    for (const auto& text : cases)
    {
        const auto renderer = rendererFor (text);
        EXPECT_FALSE (renderer.isValid());
        EXPECT_EQ (renderer.getNaturalSize(), juce::Point<float>());
        EXPECT_FALSE (renderer.render (10, 10, SvgRenderer::Fit::toWidth).isValid());
        EXPECT_FALSE (renderer.renderToFit ({ 10.0f, 10.0f }).isValid());
    }

    // A font is not artwork: the rasterising helper yields an empty drawable image.
    const auto drawable = renderSvgResourceToDrawable ("DINRegular_ttf");
    // The helper still returns a drawable that holds an invalid image. The unknown-name check
    // below dereferences its result without a null check.
    ASSERT_NE (drawable, nullptr);
    EXPECT_FALSE (drawable->getImage().isValid());
    EXPECT_FALSE (renderSvgResourceToDrawable ("no_such_svg")->getImage().isValid());

    // A view built from bytes that are not SVG renders nothing even after it has bounds.
    SvgViewComponent view ("not svg", 7);
    view.setBounds (0, 0, 100, 50);
    EXPECT_FALSE (view.getRenderedImage().isValid());
}

// Each expected size is the natural size cut to whole units, times 1.5, with halves rounded to
// even. For example, kw_connect's 23.077 becomes 23, and 23 x 1.5 = 34.5 rounds to 34.
TEST (SvgRenderer, rasterisedIconsAreOneAndAHalfTimesTheirWholeNaturalSize)
{
    const std::tuple<const char*, int, int> cases[] {
        { "record_svg", 650, 650 },        // 649.5 rounds to even
        { "record_bg_svg", 650, 650 },
        { "record_master_svg", 398, 195 }, // 397.5 rounds to even
        { "reverse_svg", 250, 248 },       // 250.5 -> 250, 247.5 -> 248
        { "kw_connect_svg", 34, 45 },      // 23.077 truncates to 23 first
        { "logo_svg", 857, 160 },          // 575 x 107 -> 862.5 x 160.5: wider than the document, fit to height
    };
    for (const auto& [name, w, h] : cases)
    {
        SCOPED_TRACE (name);
        const auto drawable = renderSvgResourceToDrawable (name);
        ASSERT_NE (drawable, nullptr);
        const auto image = drawable->getImage();
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), w);
        EXPECT_EQ (image.getHeight(), h);
        // ARGB keeps the artwork's transparent areas.
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        EXPECT_FLOAT_EQ (drawable->getOpacity(), 1.0f);
    }
}

TEST (SvgRenderer, fitRuleDecidesWhichSideTheDocumentSpans)
{
    // A 20 x 10 red rectangle document.
    const auto renderer = rendererFor (R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
                                       R"(<rect width="20" height="10" fill="#ff0000"/></svg>)");
    const auto alphaAt = [] (const juce::Image& im, int x, int y) { return im.getPixelAt (x, y).getAlpha(); };

    // Fitted to width, the document scales by 2 to 40 x 20 and is centred on rows 10 to 29. Rows 5
    // and 35 therefore stay transparent, and row 20 is opaque from the left edge.
    const auto byWidth = renderer.render (40, 40, SvgRenderer::Fit::toWidth); // 40 x 20, centred vertically
    EXPECT_EQ (alphaAt (byWidth, 20, 5), 0);
    EXPECT_EQ (alphaAt (byWidth, 20, 20), 255);
    EXPECT_EQ (alphaAt (byWidth, 1, 20), 255);
    EXPECT_EQ (alphaAt (byWidth, 20, 35), 0);

    // Fitted to height, the scale is 4, giving 80 x 40, so the rectangle covers the image from its
    // top row to its bottom row, even at the left edge.
    const auto byHeight = renderer.render (40, 40, SvgRenderer::Fit::toHeight); // 80 x 40, clipped at the sides
    EXPECT_EQ (alphaAt (byHeight, 20, 2), 255);
    EXPECT_EQ (alphaAt (byHeight, 0, 38), 255);

    // The image takes the fitted size, not the box. A 100 x 30 box is wider than 2:1, so the scale
    // is 3 and the image is 60 x 30. In the 30 x 100 box the scale is 1.5, giving 30 x 15.
    const auto fitted = renderer.renderToFit ({ 100.0f, 30.0f }); // wider than 2:1: fit to height
    EXPECT_EQ (fitted.getWidth(), 60);
    EXPECT_EQ (fitted.getHeight(), 30);
    const auto tall = renderer.renderToFit ({ 30.0f, 100.0f });
    EXPECT_EQ (tall.getWidth(), 30);
    EXPECT_EQ (tall.getHeight(), 15);
}

TEST (SvgRenderer, backgroundViewRendersOnlyWhenLaidOutAndKeepsTheAspect)
{
    SvgViewComponent view (EmbeddedResources::background_svg, (size_t) EmbeddedResources::background_svgSize);
    EXPECT_FALSE (view.getRenderedImage().isValid());

    juce::Image target (juce::Image::ARGB, 300, 300, true);
    {
        juce::Graphics g (target);
        // The target starts fully transparent, so an alpha of 0 afterwards shows that the
        // unlaid-out view drew nothing.
        view.paintEntireComponent (g, false); // before any layout: nothing
    }
    EXPECT_EQ (target.getPixelAt (10, 10).getAlpha(), 0);

    view.setBounds (0, 0, 953, 552); // a hair wider than the artwork: 552 * 2200 / 1275 = 952.47
    EXPECT_EQ (view.getRenderedImage().getWidth(), 952);
    EXPECT_EQ (view.getRenderedImage().getHeight(), 552);

    view.setBounds (0, 0, 2200, 1275);
    EXPECT_EQ (view.getRenderedImage().getWidth(), 2200);
    EXPECT_EQ (view.getRenderedImage().getHeight(), 1275);

    view.setBounds (0, 0, 1000, 300); // wider than the artwork: fitted to the height
    EXPECT_EQ (view.getRenderedImage().getHeight(), 300);
    // 300 x 2200 / 1275 = 517.65 becomes 518, while 952.47 above becomes 952. Both results agree
    // with rounding to the nearest pixel.
    EXPECT_EQ (view.getRenderedImage().getWidth(), 518);
}

TEST (ResourceDrawables, buttonsGetTheirImagesAndFlipOnEveryClick)
{
    juce::DrawableButton withOn ("Reverse", juce::DrawableButton::ImageFitted);
    setupDrawableButton (withOn, "reverse_svg", "reverse_on_svg");
    EXPECT_NE (withOn.getNormalImage(), nullptr);
    EXPECT_TRUE (withOn.getClickingTogglesState());
    // A transparent on-state background leaves only the image to show when the button is toggled
    // on.
    EXPECT_EQ (withOn.findColour (juce::DrawableButton::backgroundOnColourId), juce::Colour (0x00000000));

    juce::DrawableButton normalOnly ("Scramble", juce::DrawableButton::ImageFitted);
    setupDrawableButton (normalOnly, "scramble_svg", "");
    const auto* normal = normalOnly.getNormalImage();
    ASSERT_NE (normal, nullptr);

    for (bool expected : { true, false, true })
    {
        normalOnly.triggerClick();
        // JUCE's triggerClick posts the click as a message, so the toggle state changes only once
        // the posted messages are delivered.
        ASSERT_TRUE (deliverPostedMessages());
        EXPECT_EQ (normalOnly.getToggleState(), expected);
        EXPECT_EQ (normalOnly.getCurrentImage(), normal); // no on image: the normal one in both states
    }

    juce::DrawableButton missing ("Missing", juce::DrawableButton::ImageFitted);
    setupDrawableButton (missing, "no_such_svg", "");
    // An unknown resource name leaves the button without a normal image.
    EXPECT_EQ (missing.getNormalImage(), nullptr);

    juce::DrawableButton rasterised ("Record", juce::DrawableButton::ImageFitted);
    // The trailing true makes the images rasterised. The normal image is then a DrawableImage, and
    // its width of 650 matches record_svg's 1.5x size in the icon test.
    setupDrawableButton (rasterised, "record_svg", "record_bg_svg", true);
    auto* image = dynamic_cast<juce::DrawableImage*> (rasterised.getNormalImage());
    ASSERT_NE (image, nullptr);
    EXPECT_EQ (image->getImage().getWidth(), 650);
}
