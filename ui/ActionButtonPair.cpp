/*
 * Builds two image buttons that send their actions to the controller as GUI actions and follow
 * each action's enabled flag through listener callbacks. Subclasses place them with layout helpers
 * scaled from a fixed design size.
 */
#include "ui/ActionButtonPair.h"

#include "processor/LooperController.h"
#include "ui/ResourceDrawables.h"

ActionButtonPair::ActionButtonPair (LooperController* c, const ButtonSpec& first, const ButtonSpec& second, Images images)
    : controller (c),
      firstButton (first.name, first.style),
      secondButton (second.name, second.style),
      firstAction (first.action),
      secondAction (second.action)
{
    // Both buttons get the same setup; with plain images, a missing resource leaves that button
    // without an image but still clickable.
    for (auto [button, spec] : { std::pair (&firstButton, &first), std::pair (&secondButton, &second) })
    {
        if (images == Images::toggling)
        {
            setupDrawableButton (*button, spec->image, "");
        }
        else if (const auto image = createDrawableFromResource (spec->image))
        {
            button->setImages (image.get()); // the button keeps its own copy
        }
        button->setTooltip (spec->tooltip);
        // The action ID is captured by value, so a click never reads the spec, which is only a
        // reference held during construction.
        button->onClick = [this, id = spec->action]
        {
            if (controller != nullptr)
                controller->performAction (id, ActionSource::GUIAction);
        };
        addAndMakeVisible (*button);
    }

    // Each registration reports the current flag at once, so the buttons start right.
    if (controller != nullptr)
    {
        controller->addActionListener (firstAction, this);
        controller->addActionListener (secondAction, this);
    }
}

ActionButtonPair::~ActionButtonPair()
{
    if (controller != nullptr)
    {
        controller->removeActionListener (firstAction, this);
        controller->removeActionListener (secondAction, this);
    }
}

// An ID that matches neither action is ignored.
void ActionButtonPair::actionEnabledChanged (ActionID id, bool enabled)
{
    if (id == firstAction)
        firstButton.setEnabled (enabled);
    else if (id == secondAction)
        secondButton.setEnabled (enabled);
}

void ActionButtonPair::layOutPair (juce::DrawableButton& tall, juce::DrawableButton& square, bool squareFirst)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto sx = (float) w / 425.0f;
    const auto sy = (float) h / 250.0f;

    // Each size is clamped so a small component gets no negative sizes. For example, at 425 x 250
    // the square sits at y 50 and is 150 high.
    const auto y0 = juce::jmin (h, (int) (50.0f * sy));
    const auto squareH = juce::jmin (h - y0, (int) (150.0f * sy));
    if (squareFirst)
    {
        square.setBounds (0, y0, juce::jmin (w, (int) (150.0f * sx)), squareH);
        const auto x1 = juce::jmin (w, (int) (175.0f * sx));
        tall.setBounds (x1, 0, w - x1, h);
    }
    else
    {
        const auto tallW = juce::jmin (w, (int) (250.0f * sx));
        tall.setBounds (0, 0, tallW, h);
        square.setBounds (tallW, y0, juce::jmin (w - tallW, (int) (150.0f * sx)), squareH);
    }
}

void ActionButtonPair::layOutColumn (juce::DrawableButton& upper, juce::DrawableButton& lower)
{
    const auto w = getWidth();
    const auto h = getHeight();
    // At a height of 250, m is 16, so a column 60 wide puts its squares at y 16 and y 174.
    const auto m = (int) ((float) h * 0.0669f);
    upper.setBounds (0, m, w, w);
    lower.setBounds (0, h - m - w, w, w);
}
