// The editor window: opening size from the stored scale, proportional layout, child order,
// the settings panel fade, and the tooltip strip.
#include <gtest/gtest.h>

#include "engine/LoopSavesFolder.h"
#include "processor/Looper.h"
#include "support/DesktopInput.h"
#include "support/EditorHelpers.h"
#include "support/LooperRig.h"
#include "support/ScopedConfigFolder.h"
#include "support/TestHelpers.h"
#include "ui/AppLookAndFeel.h"
#include "ui/OpenGLProbe.h"
#include "ui/PluginEditor.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
std::vector<juce::Component*> childrenBackToFront (juce::Component& parent)
{
    std::vector<juce::Component*> result;
    for (auto* c : parent.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (c) == nullptr)
            result.push_back (c);
    return result;
}

/** The editor tells `expected` over the waveform: its notice is visible there, clear of the top
    bar, and painted as white text on the notice's background. */
void expectToldOverTheWaveform (PluginEditor& editor, const juce::String& expected)
{
    auto& notice = editor.getLoopNotice();
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getText(), expected);
    EXPECT_EQ (notice.getParentComponent(), &editor.getWaveform());
    // Inside the waveform band and clear of the top bar that covers its upper part.
    EXPECT_TRUE (editor.getWaveform().getLocalBounds().contains (notice.getBounds())) << notice.getBounds().toString();
    EXPECT_GE (notice.getY(), editor.getTopBar().getBottom());
    EXPECT_GT (notice.getHeight(), 20);
    // What is painted: the notice's background behind white text.
    const auto image = notice.createComponentSnapshot (notice.getLocalBounds());
    const auto background = image.getPixelAt (12, notice.getHeight() / 2);
    const juce::Colour expectedBackground (LoopNoticeView::backgroundColour);
    EXPECT_EQ (background.getAlpha(), expectedBackground.getAlpha());
    EXPECT_NEAR (background.getRed(), expectedBackground.getRed(), 2); // stored premultiplied
    EXPECT_NEAR (background.getGreen(), expectedBackground.getGreen(), 2);
    // The text takes as many lines as it needs, so it is looked for on every row.
    int white = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            white += image.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT (white, 0) << "no text drawn";
}
} // namespace

TEST (PluginEditor, opensAtTheDefaultScaleAndReopensAtTheSameSize)
{
    Looper looper;
    EXPECT_FLOAT_EQ (looper.editorScale, 1.3f);
    {
        auto editor = openEditor (looper);
        EXPECT_EQ (editor->getWidth(), 953);
        EXPECT_EQ (editor->getHeight(), 552);
    }
    EXPECT_FLOAT_EQ (looper.editorScale, 953.0f / 733.3333f);
    EXPECT_NEAR (looper.editorScale, 1.2995455f, 1.0e-6f);

    // Widths at which single-precision scale * 733.3333 lands just under the whole number.
    for (int width : { 506, 744, 953, 1500, 2200 })
    {
        SCOPED_TRACE (width);
        {
            auto editor = openEditor (looper);
            editor->setSize (width, (int) ((float) width / 1.7254901f));
        }
        for (int reopen = 0; reopen < 3; ++reopen)
        {
            auto editor = openEditor (looper);
            EXPECT_EQ (editor->getWidth(), width);
            EXPECT_EQ (editor->getHeight(), (int) (looper.editorScale * 425.0f));
        }
    }
}

TEST (PluginEditor, everyWidthInTheSizeRangeSurvivesTheStoredScale)
{
    for (int width = PluginEditor::minWidth; width <= PluginEditor::maxWidth; ++width)
        ASSERT_EQ (PluginEditor::sizeForScale ((float) width / PluginEditor::scaleWidth).x, width);

    EXPECT_EQ (PluginEditor::sizeForScale (1.3f), juce::Point<int> (953, 552));
    // Beyond the limits: the nearest limit, which the editor can be resized to.
    EXPECT_EQ (PluginEditor::sizeForScale (4.0f), juce::Point<int> (2200, 1275));
    EXPECT_EQ (PluginEditor::sizeForScale (0.5f), juce::Point<int> (491, 284));
}

TEST (PluginEditor, shrinksToFitTheScreenItOpensOn)
{
    // A 1920 x 1080 screen less a window's title bar: the largest editor is cut to fit.
    EXPECT_EQ (PluginEditor::largestSizeWithin ({ 1920, 1050 }), juce::Point<int> (1811, 1050));
    EXPECT_EQ (PluginEditor::largestSizeWithin ({ 1000, 1050 }), juce::Point<int> (1000, 579));
    EXPECT_EQ (PluginEditor::largestSizeWithin ({ 4000, 3000 }), juce::Point<int> (2200, 1275));
    EXPECT_EQ (PluginEditor::largestSizeWithin ({ 300, 200 }), juce::Point<int> (491, 284)); // never below the smallest

    Looper looper;
    looper.editorScale = 3.0f;
    auto editor = openEditor (looper);
    ASSERT_EQ (editor->getHeight(), 1275);
    editor->fitWithin ({ 1920, 1050 });
    EXPECT_EQ (editor->getBounds().getBottomRight(), juce::Point<int> (1811, 1050));
    editor->fitWithin ({ 1920, 1050 }); // fits already: unchanged
    EXPECT_EQ (editor->getWidth(), 1811);
    editor->setSize (953, 552);
    editor->fitWithin ({ 1920, 1050 });
    EXPECT_EQ (editor->getWidth(), 953);
}

TEST (PluginEditor, unusableStoredScalesStillOpenAValidEditor)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const std::tuple<float, int, int> cases[] {
        { 0.0f, 953, 552 }, { -1.0f, 953, 552 }, { -0.0f, 953, 552 }, { nan, 953, 552 }, { -inf, 953, 552 },
        { inf, 953, 552 }, { 1.0e30f, 2200, 1275 }, { 1.0e-30f, 491, 284 }, { 0.1f, 491, 284 },
    };
    for (const auto& [scale, w, h] : cases)
    {
        SCOPED_TRACE (scale);
        Looper looper;
        looper.editorScale = scale;
        auto editor = openEditor (looper);
        EXPECT_EQ (editor->getWidth(), w);
        EXPECT_EQ (editor->getHeight(), h);
        EXPECT_TRUE (std::isfinite (looper.editorScale));
        EXPECT_GT (looper.editorScale, 0.0f);
    }
}

TEST (PluginEditor, savedStateReopensTheEditorAtItsClosedSize)
{
    const auto stateWithScale = [] (Looper& source, std::optional<double> scale)
    {
        juce::MemoryBlock block;
        source.getStateInformation (block);
        if (scale.has_value())
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            xml->setAttribute ("resize_pct", juce::String (std::to_string (*scale))); // as text: NaN and inf too
            block.reset();
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        }
        return block;
    };

    Looper first;
    {
        auto editor = openEditor (first);
        editor->setSize (506, 293);
    }
    const auto saved = stateWithScale (first, {});

    Looper second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (openEditor (second)->getWidth(), 506);

    for (double scale : { 0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), 1.0e300, 1.0e-300 })
    {
        SCOPED_TRACE (scale);
        const auto state = stateWithScale (first, scale);
        Looper restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        auto editor = openEditor (restored);
        EXPECT_GE (editor->getWidth(), PluginEditor::minWidth);
        EXPECT_GE (editor->getHeight(), PluginEditor::minHeight);
        EXPECT_LE (editor->getWidth(), PluginEditor::maxWidth);
        EXPECT_LE (editor->getHeight(), PluginEditor::maxHeight);
    }
}

TEST (PluginEditor, windowIsResizableWithinLimitsAtAFixedAspect)
{
    Looper looper;
    auto editor = openEditor (looper);
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 491);
    EXPECT_EQ (constrainer->getMinimumHeight(), 284);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2200);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1275);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), (double) (733.3333f / 425.0f));
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1.7254901, 1.0e-7);
    EXPECT_TRUE (editor->isResizable());
}

TEST (PluginEditor, childrenAreLaidOutAsProportionsOfTheDesign)
{
    struct Expected
    {
        int w, h;
        int waveformH, controlsY, controlsH;
        juce::Rectangle<int> logo;
        int topBarH;
        juce::Rectangle<int> strip;
        int settingsH;
    };
    const Expected cases[] {
        { 953, 552, 229, 248, 227, { 352, 0, 249, 47 }, 54, { 5, 498, 943, 49 }, 489 },
        { 491, 284, 118, 127, 117, { 181, 0, 128, 24 }, 27, { 5, 258, 481, 21 }, 251 },
        { 2200, 1275, 531, 573, 525, { 812, 0, 575, 108 }, 125, { 5, 1144, 2190, 126 }, 1130 },
        { 8, 5, 2, 2, 2, { 3, 0, 2, 0 }, 0, { 5, 9, 0, 0 }, 4 }, // degenerate: no negative sizes
    };

    Looper looper;
    auto editor = openEditor (looper);
    for (const auto& e : cases)
    {
        SCOPED_TRACE (juce::String (e.w) + "x" + juce::String (e.h));
        editor->setSize (e.w, e.h);
        EXPECT_EQ (editor->getBackground().getBounds(), juce::Rectangle<int> (0, 0, e.w, e.h));
        EXPECT_EQ (editor->getWaveform().getBounds(), juce::Rectangle<int> (0, 0, e.w, e.waveformH));
        EXPECT_EQ (editor->getControls().getBounds(), juce::Rectangle<int> (0, e.controlsY, e.w, e.controlsH));
        EXPECT_EQ (editor->getLogo().getBounds(), e.logo);
        EXPECT_EQ (editor->getTopBar().getBounds(), juce::Rectangle<int> (0, 0, e.w, e.topBarH));
        EXPECT_EQ (editor->getTooltipStrip().getBounds(), e.strip);
        EXPECT_EQ (editor->getSettingsPanel().getBounds(), juce::Rectangle<int> (0, 0, e.w, e.settingsH));
        EXPECT_FLOAT_EQ (looper.editorScale, (float) e.w / 733.3333f);
    }
}

TEST (PluginEditor, childrenStackFromBackgroundToLogo)
{
    Looper looper;
    auto editor = openEditor (looper);
    const std::vector<juce::Component*> expected { &editor->getBackground(), &editor->getWaveform(), &editor->getControls(),
                                                   &editor->getTooltipStrip(), &editor->getSettingsPanel(),
                                                   &editor->getTopBar(), &editor->getLogo() };
    EXPECT_EQ (childrenBackToFront (*editor), expected);

    auto& panel = editor->getSettingsPanel();
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (panel.getAlpha(), 0.0f);
    EXPECT_NE (dynamic_cast<AppLookAndFeel*> (&panel.getLookAndFeel()), nullptr);
    EXPECT_EQ (editor->getTooltipStrip().findColour (TooltipComp::textColourId), juce::Colours::white);
    EXPECT_TRUE (editor->getLogo().hasDrawable());
}

TEST (PluginEditor, settingsPanelFadesInAndOutAndHidesAfterTheDelay)
{
    Looper looper;
    auto editor = openEditor (looper);
    auto& panel = editor->getSettingsPanel();

    // A second click after the fade-in has ended, and one 100 ms after the first: either way
    // the panel fades out and becomes invisible no sooner than 410 ms after the second click.
    // Waits are on the outcome: a loaded machine may run the animation late, never short.
    for (bool waitForTheFadeIn : { true, false })
    {
        SCOPED_TRACE (waitForTheFadeIn);
        editor->toggleSettingsPanel();
        EXPECT_TRUE (panel.isVisible());
        EXPECT_TRUE (editor->isSettingsPanelShown());
        if (waitForTheFadeIn)
        {
            ASSERT_TRUE (waitUntil ([&] { return panel.getAlpha() == 1.0f; })) << "alpha " << panel.getAlpha();
            EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 953, 489));
        }
        else
        {
            pumpMessages (100);
        }

        editor->toggleSettingsPanel();
        const auto fadeOutStart = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (editor->isSettingsPanelShown());
        EXPECT_TRUE (panel.isVisible());
        ASSERT_TRUE (waitUntil ([&] { return ! panel.isVisible(); }));
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - fadeOutStart, PluginEditor::settingsHideDelayMs - 1.0);
        ASSERT_TRUE (waitUntil ([&] { return panel.getAlpha() == 0.0f; })) << "alpha " << panel.getAlpha();
    }
}

// The window resized while the panel fades: the panel ends at the new size, not at the size the
// fade started for (which would leave it over the controls until the next toggle).
TEST (PluginEditor, resizingDuringAFadeCarriesThePanelToTheNewSize)
{
    Looper looper;
    auto editor = openEditor (looper);
    auto& panel = editor->getSettingsPanel();
    auto& animator = juce::Desktop::getInstance().getAnimator();
    auto panelFor = [] (int w, int h) { return juce::Rectangle<int> (0, 0, w, (int) ((float) h / 1275.0f * 1130.0f)); };

    struct Case
    {
        int width, height;
    };
    for (auto size : { Case { 1500, 869 }, Case { 600, 347 }, Case { 2200, 1275 } })
    {
        SCOPED_TRACE (size.width);
        // Resized while the fade runs. No message is delivered in between: on a loaded machine
        // a fade's next step can come late enough to be its last.
        editor->toggleSettingsPanel(); // in
        ASSERT_TRUE (animator.isAnimating (&panel));
        editor->setSize (size.width, size.height);
        ASSERT_TRUE (waitUntil ([&] { return ! animator.isAnimating (&panel); }));
        EXPECT_EQ (panel.getAlpha(), 1.0f);
        EXPECT_EQ (panel.getBounds(), panelFor (size.width, size.height));

        editor->toggleSettingsPanel(); // out, resized again on the way
        ASSERT_TRUE (animator.isAnimating (&panel));
        editor->setSize (953, 552);
        ASSERT_TRUE (waitUntil ([&] { return ! panel.isVisible() && ! animator.isAnimating (&panel); }));
        EXPECT_EQ (panel.getAlpha(), 0.0f);
        EXPECT_EQ (panel.getBounds(), panelFor (953, 552));
    }
}

TEST (PluginEditor, showingDuringThePendingHideCancelsIt)
{
    Looper looper;
    auto editor = openEditor (looper);
    auto& panel = editor->getSettingsPanel();

    editor->toggleSettingsPanel(); // in
    ASSERT_TRUE (waitUntil ([&] { return panel.getAlpha() == 1.0f; }));
    editor->toggleSettingsPanel(); // out: hide due in 410 ms
    // Back in at once, no message loop run in between: on a loaded machine a loop run for a
    // while could reach the hide's time itself.
    editor->toggleSettingsPanel(); // back in before the hide fires
    EXPECT_TRUE (editor->isSettingsPanelShown());

    // Past the time the cancelled hide would have fired, the panel is still there, fully in.
    const auto backIn = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (waitUntil ([&] {
        return panel.getAlpha() == 1.0f && juce::Time::getMillisecondCounterHiRes() - backIn > PluginEditor::settingsHideDelayMs + 100;
    }));
    EXPECT_TRUE (panel.isVisible());
}

TEST (PluginEditor, closingDuringAFadeOutLeavesNothingPending)
{
    Looper looper;
    {
        auto editor = openEditor (looper);
        editor->toggleSettingsPanel();
        editor->toggleSettingsPanel();
    }
    pumpMessages (600); // the hide and the animation would touch a deleted panel
    SUCCEED();
}

TEST (PluginEditor, drawsThroughOpenGLOnlyWhereTheDisplayOffersIt)
{
    // Without a display, or when told not to, the editor paints in software: the framework's
    // context would crash its render thread on an X server that cannot give it one.
    EXPECT_FALSE (OpenGLProbe::canCreateContextOn (nullptr));

    setenv ("KW7_NO_OPENGL", "1", 1);
    EXPECT_FALSE (OpenGLProbe::probeDisplay());
    unsetenv ("KW7_NO_OPENGL");

    Looper looper;
    auto editor = openEditor (looper);
    EXPECT_EQ (editor->isUsingOpenGL(), OpenGLProbe::isAvailable());

    // A renderer that rasterises on the CPU costs far more than painting in software: refused.
    struct Case
    {
        const char* renderer;
        bool software;
    };
    const Case cases[] {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Software Rasterizer", true },
        { "Mesa X11 swrast", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
        { "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OpenGLProbe::isSoftwareRenderer (c.renderer), c.software) << c.renderer;

    // This display's own renderer (Xvfb offers Mesa's llvmpipe, if any).
    const auto renderer = OpenGLProbe::rendererOnFrameworkDisplay();
    if (renderer.isEmpty() || OpenGLProbe::isSoftwareRenderer (renderer))
        EXPECT_FALSE (OpenGLProbe::probeDisplay()) << renderer;
    else
        EXPECT_TRUE (OpenGLProbe::probeDisplay()) << renderer;
}

TEST (TooltipStrip, recordsTheHoveredNameAndTipWithTheParentsNameAsFallback)
{
    struct ForegroundStrip : TooltipComp
    {
        bool foreground = true;
        bool isProcessInForeground() const override { return foreground; }
    } strip;
    juce::Component parent ("Settings Component");
    juce::TextButton named ("Loop Quantize"), unnamed;
    named.setTooltip ("How tight to snap to grid");
    unnamed.setTooltip ("Turn Link On/Off");
    parent.addAndMakeVisible (named);
    parent.addAndMakeVisible (unnamed);
    juce::Component notAClient ("Plain");

    strip.updateFor (&named);
    EXPECT_TRUE (strip.isShowingTip());
    EXPECT_EQ (strip.getShownTip(), std::make_pair (juce::String ("Loop Quantize"), juce::String ("How tight to snap to grid")));

    strip.updateFor (&unnamed);
    EXPECT_EQ (strip.getShownTip(), std::make_pair (juce::String ("Settings Component"), juce::String ("Turn Link On/Off")));

    strip.updateFor (&notAClient); // not a tooltip client: the last tip stays
    EXPECT_EQ (strip.getTipName(), "Settings Component");

    strip.updateFor (nullptr);
    EXPECT_FALSE (strip.isShowingTip());

    strip.foreground = false; // another program is in front: nothing is taken
    strip.updateFor (&named);
    EXPECT_FALSE (strip.isShowingTip());

    strip.foreground = true;
    named.setTooltip ({});
    strip.updateFor (&named); // a name without a tooltip shows nothing
    EXPECT_TRUE (strip.getShownTip().second.isEmpty());
}

TEST (TooltipStrip, forcedTipPaintsTheNameInBlueThenTheTextInWhite)
{
    TooltipComp strip;
    strip.setColour (TooltipComp::textColourId, juce::Colours::white);
    strip.setBounds (0, 0, 600, 40);

    const auto render = [&strip]
    {
        juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
        juce::Graphics g (image);
        strip.paintEntireComponent (g, false);
        return image;
    };
    const auto inkColumns = [] (const juce::Image& image, juce::Colour colour)
    {
        juce::Array<int> columns;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
            {
                const auto p = image.getPixelAt (x, y);
                if (p.getAlpha() > 200 && std::abs (p.getRed() - colour.getRed()) < 20
                    && std::abs (p.getGreen() - colour.getGreen()) < 20 && std::abs (p.getBlue() - colour.getBlue()) < 20)
                {
                    columns.add (x);
                    break;
                }
            }
        return columns;
    };

    EXPECT_TRUE (inkColumns (render(), juce::Colours::white).isEmpty()); // nothing shows by default

    strip.showTooltip ("Feedback", "75%");
    EXPECT_TRUE (strip.isForced());
    auto image = render();
    const auto blue = inkColumns (image, juce::Colour (TooltipComp::nameColour));
    const auto white = inkColumns (image, juce::Colours::white);
    ASSERT_FALSE (blue.isEmpty());
    ASSERT_FALSE (white.isEmpty());
    EXPECT_GE (blue.getFirst(), 5);
    EXPECT_LT (blue.getLast(), white.getFirst());

    // Name without text: nothing at all; text without name: the text from x 5.
    strip.showTooltip ("Feedback", {});
    image = render();
    EXPECT_TRUE (inkColumns (image, juce::Colour (TooltipComp::nameColour)).isEmpty());
    EXPECT_TRUE (inkColumns (image, juce::Colours::white).isEmpty());

    strip.showTooltip ({}, "75%");
    const auto textOnly = inkColumns (render(), juce::Colours::white);
    ASSERT_FALSE (textOnly.isEmpty());
    EXPECT_GE (textOnly.getFirst(), 5);
    EXPECT_LT (textOnly.getFirst(), 12);

    strip.hideTooltip();
    EXPECT_FALSE (strip.isForced());
    EXPECT_TRUE (inkColumns (render(), juce::Colours::white).isEmpty());

    strip.setBounds (0, 0, 10, 40); // no room: no text drawn, no crash
    strip.showTooltip ("Feedback", "75%");
    EXPECT_TRUE (inkColumns (render(), juce::Colours::white).isEmpty());
}

// A saved loop that could not be restored is told over the waveform, by its file's name,
// whether the editor opens after the restore (as in the standalone program) or was open
// before it; a click puts the notice away.
TEST (PluginEditor, aSavedLoopThatWasNotRestoredIsToldOverTheWaveformUntilClicked)
{
    Looper looper;
    juce::MemoryBlock state;
    looper.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    xml->createNewChildElement ("buffer")->setAttribute ("filename", "/home/someone/.config/Kettlewisp/KW_7_saves/kw_7_loop_gone.wav");
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    const auto expected = juce::String (Looper::loopNotFoundText) + "kw_7_loop_gone.wav";

    const auto shows = [&] (PluginEditor& editor) { expectToldOverTheWaveform (editor, expected); };

    looper.setStateInformation (state.getData(), (int) state.getSize());
    {
        auto editor = openEditor (looper);
        shows (*editor);
    }

    auto editor = openEditor (looper);
    auto& notice = editor->getLoopNotice();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto at = notice.getLocalBounds().getCentre().toFloat();
    notice.mouseUp (juce::MouseEvent (source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &notice, &notice, juce::Time::getCurrentTime(), at,
                                      juce::Time::getCurrentTime(), 1, false));
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_FALSE (notice.isVisible());
    EXPECT_TRUE (looper.loopNotice.getText().isEmpty());

    // Restored again while the editor is open.
    looper.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (waitUntil ([&] { return notice.isVisible(); }));
    shows (*editor);
}

// A save that has to leave the loop out of the state (here a plain file stands where the saves
// folder's parent belongs) is told over the waveform from the moment it fails until a save keeps
// the loop: in an editor opened later and in the open one, through a click. A restore's notice
// that comes meanwhile waits behind it.
TEST (PluginEditor, aSaveThatLeftTheLoopOutIsToldOverTheWaveformUntilASaveKeepsIt)
{
    const ScopedConfigFolder ownFolder;
    const auto blocker = LoopSavesFolder::getFolder().getParentDirectory();
    LooperRig rig;
    rig.set (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
    rig.recordFreeLoop (8);
    rig.drain();
    ASSERT_FALSE (rig.history().isEmpty());
    auto& looper = rig.looper;
    const auto saveIsWhole = [&] {
        juce::MemoryBlock state;
        return looper.saveState (state);
    };
    // What failed, in the words of the loop history's writer, after what it means for the musician.
    const auto failure = juce::String (Looper::loopNotInProjectText) + "the saves folder " + LoopSavesFolder::getFolder().getFullPathName()
                         + " cannot be created";

    const auto blockTheSavesFolder = [&] { return blocker.deleteRecursively() && blocker.replaceWithText ("not a folder"); };

    ASSERT_TRUE (blockTheSavesFolder());
    EXPECT_FALSE (saveIsWhole()) << "the host must hear of the failure";

    // Failed before the editor opened.
    auto editor = openEditor (looper);
    DesktopInput input (*editor);
    auto& notice = editor->getLoopNotice();
    ASSERT_TRUE (notice.isVisible());
    const auto told = notice.getText();
    EXPECT_TRUE (told.startsWith (failure)) << told;
    EXPECT_TRUE (told.endsWith (Looper::loopNotInProjectAdvice)) << told;
    expectToldOverTheWaveform (*editor, told);
    EXPECT_EQ (notice.getTooltip(), LoopNoticeView::staysTip);

    input.click (notice);
    EXPECT_TRUE (notice.isVisible()) << "a click put away the notice of a save that left the loop out";
    EXPECT_EQ (looper.loopNotice.getText(), told);

    // A save that keeps the loop takes the notice away.
    ASSERT_TRUE (blocker.deleteFile());
    EXPECT_TRUE (saveIsWhole());
    EXPECT_TRUE (waitUntil ([&] { return ! notice.isVisible(); }));

    // Failed while the editor is open.
    ASSERT_TRUE (blockTheSavesFolder());
    EXPECT_FALSE (saveIsWhole());
    EXPECT_TRUE (waitUntil ([&] { return notice.isVisible(); }));
    expectToldOverTheWaveform (*editor, told);

    // A restore whose loop file is missing clears the loop and has its own notice, which waits
    // behind the failed save's: the host's project still lacks the loop it had.
    juce::MemoryBlock state;
    looper.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    xml->createNewChildElement ("buffer")->setAttribute ("filename", "/home/someone/.config/Kettlewisp/KW_7_saves/kw_7_loop_gone.wav");
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    looper.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (deliverPostedMessages()); // whatever the restore posted has arrived
    EXPECT_EQ (notice.getText(), told);
    input.click (notice);
    EXPECT_EQ (notice.getText(), told);

    // The looper is empty now, so the next save is whole: the restore's notice comes forward,
    // and a click puts that one away.
    EXPECT_TRUE (saveIsWhole());
    const auto missing = juce::String (Looper::loopNotFoundText) + "kw_7_loop_gone.wav";
    EXPECT_TRUE (waitUntil ([&] { return notice.getText() == missing; })) << notice.getText();
    EXPECT_EQ (notice.getTooltip(), LoopNoticeView::dismissTip);
    input.click (notice);
    EXPECT_TRUE (waitUntil ([&] { return ! notice.isVisible(); }));
    EXPECT_TRUE (looper.loopNotice.getText().isEmpty());
}
