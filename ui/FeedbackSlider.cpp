#include "ui/FeedbackSlider.h"

#include "ui/ResourceDrawables.h"

namespace
{
// The knob is drawn on a design 136.75 units wide: a 10-unit thumb on a 2.5-unit ring.
constexpr float designWidth = 136.75f;

float thumbSide (int width) noexcept
{
    return (float) width * 10.0f / designWidth;
}
} // namespace

FeedbackSlider::FeedbackSlider()
    : thumbImage (createDrawableFromResource ("fb_slider_thumb_svg"))
{
}

FeedbackSlider::~FeedbackSlider() = default;

int FeedbackSlider::ringDiameter (int width) noexcept
{
    return width - (int) thumbSide (width);
}

juce::Rectangle<float> FeedbackSlider::getRingSquare() const noexcept
{
    const auto d = (float) ringDiameter (getWidth());
    const auto r = d / 2.0f;
    return { (float) getWidth() / 2.0f - r, (float) getHeight() / 2.0f - r, d, d };
}

juce::Rectangle<float> FeedbackSlider::getThumbBounds (int width, juce::Rectangle<float> ringSquare, double proportion)
{
    const auto c = ringSquare.getCentre();
    const auto radius = ringSquare.getWidth() / 2.0f;
    const auto a = (float) proportion * juce::MathConstants<float>::pi;
    // The ring's leftmost point turned clockwise on screen by a (y grows downwards).
    const auto centre = juce::Point<float> (c.x - radius * std::cos (a), c.y - radius * std::sin (a));
    const auto side = thumbSide (width);
    return juce::Rectangle<float> (side, side).withCentre (centre);
}

bool FeedbackSlider::hitTest (int x, int y)
{
    // In whole pixels, so a press lands on the thumb exactly where it is drawn to the pixel.
    const auto d = ringDiameter (getWidth());
    const auto left = getWidth() / 2 - d / 2;
    const auto top = getHeight() / 2 - d / 2;
    const auto thumb = getThumbBounds (getWidth(), juce::Rectangle<int> (left, top, d, d).toFloat(),
                                       valueToProportionOfLength (getValue()));
    const auto px = (float) x;
    const auto py = (float) y;
    return px >= thumb.getX() && py >= thumb.getY() && px < thumb.getRight() && py < thumb.getBottom();
}

void FeedbackSlider::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto p = valueToProportionOfLength (getValue());
    const auto ring = getRingSquare();
    const auto r = ring.getWidth() / 2.0f;

    g.setColour (juce::Colour (0xffffffffu));
    if (p > 0.0)
    {
        // From the ring's leftmost point clockwise over the top (angles from twelve o'clock).
        juce::Path arc;
        arc.addCentredArc (ring.getCentreX(), ring.getCentreY(), r, r, 0.0f,
                           1.5f * juce::MathConstants<float>::pi,
                           1.5f * juce::MathConstants<float>::pi + (float) p * juce::MathConstants<float>::pi, true);
        g.strokePath (arc, juce::PathStrokeType ((float) w * 2.5f / designWidth, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
    }

    if (thumbImage != nullptr)
        thumbImage->drawWithin (g, getThumbBounds (w, ring, p), juce::RectanglePlacement::centred, 1.0f);
}
