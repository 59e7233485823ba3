/*
 * Mirrors the processor's loop notice. Each change message triggers a refresh, which copies the
 * notice's current text and kind, picks the tooltip by kind, and shows the strip only while there
 * is text. Paint draws that copy in a rounded strip, and a click asks the notice to dismiss.
 */
#include "ui/LoopNoticeView.h"

LoopNoticeView::LoopNoticeView (LoopNotice& n) : notice (n)
{
    setName ("Saved loop");
    notice.addChangeListener (this);
    // Reads the notice once now, because the listener hears only of changes made after it was
    // added.
    refresh();
}

LoopNoticeView::~LoopNoticeView()
{
    // Removed here so the notice never calls back into a destroyed view.
    notice.removeChangeListener (this);
}

void LoopNoticeView::refresh()
{
    shown = notice.getShown();
    setTooltip (LoopNotice::canDismiss (shown.kind) ? dismissTip : staysTip);
    // With empty text the strip is hidden, so it neither covers the waveform nor takes clicks.
    setVisible (shown.text.isNotEmpty());
    repaint();
}

void LoopNoticeView::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (4.0f);
    g.setColour (juce::Colour (backgroundColour));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (juce::Colour (textColour));
    const auto fontHeight = juce::jmax (10.0f, area.getHeight() * 0.3f);
    g.setFont (juce::Font (fontHeight));
    // As many lines as the strip holds: a failed save's text names a whole path and a cause.
    const auto textArea = area.reduced (10.0f, 2.0f);
    // For an area 132 pixels high, the font is 39.6 and the 128-pixel text area gives 3 lines; a
    // short strip still allows 2.
    const int lines = juce::jmax (2, (int) (textArea.getHeight() / fontHeight));
    g.drawFittedText (shown.text, textArea.toNearestInt(), juce::Justification::centred, lines, 0.7f);
}

void LoopNoticeView::mouseUp (const juce::MouseEvent& e)
{
    // Only a click asks to dismiss; the end of a drag over the strip does not.
    if (e.mouseWasClicked())
        notice.dismiss();
}
