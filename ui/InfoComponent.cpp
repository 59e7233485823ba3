/*
 * Paints the version line and the wrapper-and-platform line in the light condensed face, sized to
 * the component. Its button copies the looper's diagnostics text to the clipboard when clicked.
 */
#include "ui/InfoComponent.h"

#include "BuildInfo.h"
#include "processor/Looper.h"
#include "ui/AppFonts.h"

InfoComponent::InfoComponent (Looper& l)
    : looper (l),
      wrapperText (l.getWrapperTypeString()),
      textFont (juce::Font (robotoLight()).withHeight (24.0f).withHorizontalScale (1.0f).withExtraKerningFactor (0.0f))
{
    addAndMakeVisible (copyButton);
    copyButton.setFont (textFont, false, juce::Justification::left);
    copyButton.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffffffff));
    copyButton.onClick = [this] { juce::SystemClipboard::copyTextToClipboard (looper.getDiagnosticsInfo()); };
}

InfoComponent::~InfoComponent() = default;

juce::String InfoComponent::versionLine()
{
    return juce::String ("KW-7, VERSION ") + BuildInfo::version;
}

juce::String InfoComponent::platformText()
{
#if JUCE_LINUX
    juce::String text ("Linux");
#elif JUCE_WINDOWS
    juce::String text ("Win");
#elif JUCE_MAC
    juce::String text ("Mac");
#else
    juce::String text ("Unknown");
#endif
    // Word size comes from the pointer size, so a 64-bit Linux build on an Intel processor gives
    // "Linux64-Intel".
    text << (sizeof (void*) == 8 ? "64" : "32") << "-";
#if JUCE_INTEL
    text << "Intel";
#elif JUCE_ARM
    text << "Arm";
#else
    text << "Other";
#endif
    return text;
}

juce::String InfoComponent::platformLine (const juce::String& wrapper)
{
    return wrapper.toUpperCase() + ", " + platformText().toUpperCase();
}

void InfoComponent::resized()
{
    // Replaces the constructor's 24-pixel height, so a panel 100 pixels high gets 14-pixel text.
    textFont.setHeight ((float) getHeight() * 0.14f);
}

void InfoComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    g.setColour (juce::Colour (0xffffffff));
    g.setFont (textFont);

    // The first line takes a fifth of the height and the second a fifth of what remains, each
    // fitted to one line. At 100 pixels that is 20 and then 16 pixels.
    const auto h1 = juce::jmin (h, (int) ((float) h * 0.2f));
    g.drawFittedText (versionLine(), 0, 0, w, h1, juce::Justification::left, 1);

    const auto rest = h - h1;
    const auto h2 = juce::jmin (rest, (int) ((float) rest * 0.2f));
    g.drawFittedText (platformLine (wrapperText), 0, h1, w, h2, juce::Justification::left, 1);
}
