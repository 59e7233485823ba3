#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The feedback knob: a white arc over the top of a ring, from nine o'clock (no feedback) to
    three o'clock (all of it), with a small thumb riding on the arc's end. Only the thumb takes
    the mouse; everything else under the ring belongs to the transport button behind it.
*/
class FeedbackSlider : public juce::Slider // a slider is already a tooltip client
{
public:
    FeedbackSlider();
    ~FeedbackSlider() override;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;

    /** The thumb's square for a knob of this width, its ring square and the value's proportion. */
    static juce::Rectangle<float> getThumbBounds (int width, juce::Rectangle<float> ringSquare, double proportion);

    /** The ring's diameter in whole pixels for a knob of this width. */
    static int ringDiameter (int width) noexcept;

    /** The ring's square as paint() draws it (single precision). */
    juce::Rectangle<float> getRingSquare() const noexcept;

private:
    std::unique_ptr<juce::Drawable> thumbImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackSlider)
};
