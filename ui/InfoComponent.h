#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Looper;

/**
    The two lines in the lower right of the settings panel: the product and its version, then
    the wrapper that runs the processor and the platform ("STANDALONE, LINUX64-INTEL"). Also
    holds a button that copies the diagnostics text to the clipboard (not placed: the panel
    shows the two lines only). Message thread.
*/
class InfoComponent : public juce::Component
{
public:
    explicit InfoComponent (Looper& looper);
    ~InfoComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** "KW-7, VERSION 1.0.1". */
    static juce::String versionLine();

    /** The wrapper text and the platform, upper case: "CLAP, LINUX64-INTEL". */
    static juce::String platformLine (const juce::String& wrapperText);

    /** This build's platform: operating system and word size, a dash, processor family. */
    static juce::String platformText();

    juce::String getWrapperText() const { return wrapperText; }
    juce::HyperlinkButton& getCopyButton() noexcept { return copyButton; }
    const juce::Font& getTextFont() const noexcept { return textFont; }

private:
    Looper& looper;
    juce::String wrapperText;
    juce::HyperlinkButton copyButton { "COPY DIAGNOSTICS INFO", juce::URL() };
    juce::Font textFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoComponent)
};
