#include "ui/LoopNoticeView.h"

LoopNoticeView::LoopNoticeView (LoopNotice& n) : notice (n)
{
    setName ("Saved loop");
    setTooltip ("Click to hide this message");
    notice.addChangeListener (this);
    refresh();
}

LoopNoticeView::~LoopNoticeView()
{
    notice.removeChangeListener (this);
}

void LoopNoticeView::refresh()
{
    shown = notice.getText();
    setVisible (shown.isNotEmpty());
    repaint();
}

void LoopNoticeView::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (4.0f);
    g.setColour (juce::Colour (backgroundColour));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (juce::Colour (textColour));
    g.setFont (juce::Font (juce::jmax (10.0f, area.getHeight() * 0.3f)));
    g.drawFittedText (shown, area.reduced (10.0f, 2.0f).toNearestInt(), juce::Justification::centred, 2, 0.7f);
}

void LoopNoticeView::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasClicked())
        notice.dismiss();
}
