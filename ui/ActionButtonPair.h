#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/Action.h"

class LooperController;

/**
    Two image buttons that each perform one looper action with source GUIAction and are
    enabled exactly while that action is. The stop pair, the clear pair and the Undo/Redo and
    Double/Half columns are made of it; each lays the two out itself. Message thread only.
*/
class ActionButtonPair : public juce::Component,
                         public Action::Listener
{
public:
    struct ButtonSpec
    {
        const char* name;
        const char* image;
        juce::DrawableButton::ButtonStyle style;
        const char* tooltip;
        ActionID action;
    };

    /** How the images are set: toggling buttons through the shared icon helper, or a plain
        normal image on a button that does not toggle. */
    enum class Images { toggling, plain };

    ActionButtonPair (LooperController* controller, const ButtonSpec& first, const ButtonSpec& second, Images images);
    ~ActionButtonPair() override;

    void actionEnabledChanged (ActionID id, bool enabled) override;

protected:
    /** Lays a horizontal pair out on a 425 x 250 design: a 150-unit square 50 units from the
        top and a whole-height button. squareFirst: the square at the left, the tall button from
        175 units to the right edge (the stop pair); otherwise the tall button 250 units wide at
        the left and the square right after it (the clear pair). */
    void layOutPair (juce::DrawableButton& tall, juce::DrawableButton& square, bool squareFirst);

    /** Lays a column out: two squares of the column's width, 6.69 % of the height from the
        top and from the bottom edge. */
    void layOutColumn (juce::DrawableButton& upper, juce::DrawableButton& lower);

    LooperController* controller;
    juce::DrawableButton firstButton, secondButton;

private:
    ActionID firstAction, secondAction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActionButtonPair)
};
