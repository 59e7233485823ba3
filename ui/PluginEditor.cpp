#include "ui/PluginEditor.h"

#include "processor/Looper.h"
#include "ui/AppLookAndFeel.h"
#include "ui/KeyboardFocusRules.h"
#include "resources/EmbeddedResources.h"
#include "ui/OpenGLProbe.h"

#include <cmath>

namespace
{
int roundHalfEven (float v)
{
    return (int) std::nearbyint (v);
}

// Range of scales an editor opens at: its own size limits. A stored scale beyond them (an
// older session, a damaged state) opens at the nearest limit, never at a size the editor could
// not be resized to.
constexpr float minOpeningScale = (float) PluginEditor::minWidth / PluginEditor::scaleWidth;
constexpr float maxOpeningScale = (float) PluginEditor::maxWidth / PluginEditor::scaleWidth;
} // namespace

juce::Point<int> PluginEditor::sizeForScale (float scale)
{
    // A state from an old or damaged session can hold 0, a negative number, NaN or something
    // huge: open those at the default size, or at the nearest end of the opening range.
    if (! std::isfinite (scale) || scale <= 0.0f)
        scale = defaultScale;
    scale = juce::jlimit (minOpeningScale, maxOpeningScale, scale);

    // The scale stored after a layout is width / 733.3333 in single precision; multiplying back
    // can land a hair below the whole width it came from, so allow for that before truncating
    // (otherwise every reopening could shrink the window by a pixel).
    const auto width = (int) (scale * scaleWidth + 1.0e-3f);
    const auto height = (int) (scale * scaleHeight);
    return { width, height };
}

juce::Point<int> PluginEditor::largestSizeWithin (juce::Point<int> area)
{
    const auto scale = juce::jmin ((float) area.x / scaleWidth, (float) area.y / scaleHeight);
    return sizeForScale (juce::jmax (scale, minOpeningScale));
}

void PluginEditor::fitWithin (juce::Point<int> area)
{
    if (getWidth() > area.x || getHeight() > area.y)
    {
        const auto size = largestSizeWithin (area);
        setSize (size.x, size.y);
    }
}

PluginEditor::PluginEditor (Looper& l, juce::AudioProcessorValueTreeState& parameters)
    : juce::AudioProcessorEditor (l),
      looper (l),
      waveform (l.controller.get(), &l.looperProc, l.soloMute.get(), l.sampleRateAndTempo.data(), parameters),
      loopNotice (l.loopNotice),
      controls (parameters, l.controller.get(), &l.looperProc.transportManager, &tooltipStrip, &l.beatNotifier),
      settingsPanel (l, parameters),
      topBar (parameters, l.controller.get(), &l.looperProc.loopBufferHistory, [this] { toggleSettingsPanel(); }),
      background (EmbeddedResources::background_svg, (size_t) EmbeddedResources::background_svgSize)
{
    setName ("KW-7 Editor");

    if (OpenGLProbe::isAvailable())
        openGLContext.attachTo (*this);

    constrainer.setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    constrainer.setFixedAspectRatio ((double) (scaleWidth / scaleHeight));
    setConstrainer (&constrainer);
    setResizable (true, true);

    const auto size = sizeForScale (looper.editorScale);
    setSize (size.x, size.y);

    addAndMakeVisible (background);
    addAndMakeVisible (waveform);
    waveform.addChildComponent (loopNotice);
    loopNotice.refresh();
    addAndMakeVisible (logo);
    addAndMakeVisible (controls);
    tooltipStrip.setColour (TooltipComp::textColourId, juce::Colours::white);
    addAndMakeVisible (tooltipStrip);
    addAndMakeVisible (topBar);

    settingsPanel.setLookAndFeel (lnfAllocator->getLookAndFeel<AppLookAndFeel>());
    addChildComponent (settingsPanel);
    settingsPanel.toBehind (&topBar);
    settingsPanel.setAlpha (0.0f);

    logo.toFront (false);

    settingsHideTimer.onTimeout = [this] { settingsPanel.setVisible (false); };

    KeyboardFocusRules::applyTo (*this);
}

PluginEditor::~PluginEditor()
{
    openGLContext.detach();
    settingsHideTimer.cancel();
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&settingsPanel, false);
    settingsPanel.setLookAndFeel (nullptr);
}

void PluginEditor::paint (juce::Graphics&)
{
    // The background view and the children draw everything.
}

void PluginEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto sx = (float) w / (float) designWidth;
    const auto sy = (float) h / (float) designHeight;

    background.setBounds (0, 0, w, h);
    waveform.setBounds (0, 0, w, (int) (sy * 531.0f));
    loopNotice.setBounds (0, (int) (sy * 380.0f), w, (int) (sy * 140.0f));
    controls.setBounds (0, (int) (sy * 573.0f), w, (int) (sy * 525.5f));

    const auto logoWidth = sx * 575.28f;
    logo.setBounds (roundHalfEven (((float) w - logoWidth) * 0.5f), 0, roundHalfEven (logoWidth), roundHalfEven (sy * 107.8f));

    topBar.setBounds (0, 0, w, (int) (sy * 125.0f));

    const auto stripTop = (int) (sy * 1139.7f);
    tooltipStrip.setBounds (5, stripTop + 5, juce::jmax (w - 10, 0), juce::jmax (h - stripTop - 10, 0));

    settingsPanel.setBounds (settingsPanelBounds());
    // A fade under way would otherwise carry the panel back to the bounds it started for and
    // leave it there, at the old size over the controls: it goes on towards the new bounds.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    if (animator.isAnimating (&settingsPanel))
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - settingsFadeStartMs;
        const auto left = juce::jlimit (1, settingsFadeMs, settingsFadeMs - (int) elapsed);
        animator.animateComponent (&settingsPanel, settingsPanelBounds(), settingsShown ? 1.0f : 0.0f, left, false, 1.0, 1.0);
    }

    looper.editorScale = (float) w / scaleWidth;
}

juce::Rectangle<int> PluginEditor::settingsPanelBounds() const
{
    return { 0, 0, getWidth(), (int) ((float) getHeight() / (float) designHeight * 1130.0f) };
}

void PluginEditor::toggleSettingsPanel()
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    settingsFadeStartMs = juce::Time::getMillisecondCounter();

    if (settingsShown)
    {
        settingsShown = false;
        animator.animateComponent (&settingsPanel, settingsPanelBounds(), 0.0f, settingsFadeMs, false, 1.0, 1.0);
        settingsHideTimer.startOnce (settingsHideDelayMs);
        return;
    }

    // Showing while a fade-out is still pending cancels the pending hide; otherwise it would
    // make the panel invisible right after it was brought back.
    settingsShown = true;
    settingsHideTimer.cancel();
    settingsPanel.setVisible (true);
    animator.animateComponent (&settingsPanel, settingsPanelBounds(), 1.0f, settingsFadeMs, false, 1.0, 1.0);
}
