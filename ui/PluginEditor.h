#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include "kit/LNFAllocator.h"
#include "kit/OneShotTimer.h"
#include "kit/X11QueueWatch.h"
#include "ui/ControlsComponent.h"
#include "ui/LogoComponent.h"
#include "ui/LoopNoticeView.h"
#include "ui/SettingsComponent.h"
#include "ui/SvgViewComponent.h"
#include "ui/TooltipComp.h"
#include "ui/TopBarComponent.h"
#include "ui/WaveformView.h"

class Looper;

/**
    The looper's editor: the standalone program's window content and the plug-in's editor.

    Lays its children out as proportions of a 2200 x 1275 design, keeps a fixed aspect ratio
    and size range, remembers its width in the processor (saved with the plug-in state) so
    the next editor opens at the same size, draws through OpenGL where the display offers it,
    shows the tooltip strip along the bottom and fades the settings panel in and out.
*/
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 2200;
    static constexpr int designHeight = 1275;
    static constexpr float scaleWidth = 733.3333f;  // width at scale 1
    static constexpr float scaleHeight = 425.0f;    // height at scale 1
    static constexpr int minWidth = 491, minHeight = 284;
    static constexpr int maxWidth = designWidth, maxHeight = designHeight;
    static constexpr float defaultScale = 1.3f;
    static constexpr int settingsFadeMs = 400;
    static constexpr int settingsHideDelayMs = 410;

    PluginEditor (Looper& looper, juce::AudioProcessorValueTreeState& parameters);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Fades the settings panel in when it is hidden or fading out, otherwise out. */
    void toggleSettingsPanel();

    /** True from a fade-in until the next fade-out begins. */
    bool isSettingsPanelShown() const noexcept { return settingsShown; }

    /** The editor's opening size for a stored scale; unusable scales give the default size. */
    static juce::Point<int> sizeForScale (float scale);

    /** The largest editor size inside an area of this size (never below the smallest size). */
    static juce::Point<int> largestSizeWithin (juce::Point<int> area);

    /** Shrinks the editor, keeping its aspect, when it does not fit an area of this size (the
        standalone window on a screen smaller than the stored size). */
    void fitWithin (juce::Point<int> area);

    /** Whether an OpenGL context is attached (it starts drawing once the editor is on screen). */
    bool isUsingOpenGL() const noexcept { return openGLContext.getTargetComponent() == this; }

    // Children, for the layout and tests.
    SvgViewComponent& getBackground() noexcept { return background; }
    WaveformView& getWaveform() noexcept { return waveform; }
    ControlsComponent& getControls() noexcept { return controls; }
    LogoComponent& getLogo() noexcept { return logo; }
    TopBarComponent& getTopBar() noexcept { return topBar; }
    TooltipComp& getTooltipStrip() noexcept { return tooltipStrip; }
    SettingsComponent& getSettingsPanel() noexcept { return settingsPanel; }
    LoopNoticeView& getLoopNotice() noexcept { return loopNotice; }

private:

    Looper& looper;
    juce::ComponentBoundsConstrainer constrainer;
    juce::SharedResourcePointer<kit::LNFAllocator> lnfAllocator;
    // X events that a call of the framework read off the connection are dispatched at once,
    // not when the next event happens to arrive: a click is never held back.
    juce::SharedResourcePointer<kit::X11QueueWatch> x11QueueWatch;

    LogoComponent logo;
    TooltipComp tooltipStrip;
    WaveformView waveform;
    // Over the waveform's lower part, below the top bar: tells of a saved loop that was lost.
    LoopNoticeView loopNotice;
    ControlsComponent controls;
    SettingsComponent settingsPanel;
    TopBarComponent topBar;
    juce::OpenGLContext openGLContext;
    SvgViewComponent background;

    /** Where the settings panel lies at the editor's current size. */
    juce::Rectangle<int> settingsPanelBounds() const;

    bool settingsShown = false;
    juce::uint32 settingsFadeStartMs = 0;
    kit::OneShotTimer settingsHideTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
