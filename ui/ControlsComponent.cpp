/*
 * Builds and lays out the row of looper controls and keeps Reverse and Scramble in step with the
 * controller and the parameters. Clicks go to the controller as GUI actions. The controller's
 * enable and disable calls for the three panel actions arrive in actionEnabledChanged. Changes to
 * "reverse" set the Reverse button's state, directly on the message thread or queued to it from
 * other threads. The destructor removes these listeners before detaching the shared look and feel.
 */
#include "ui/ControlsComponent.h"

#include "processor/LooperController.h"
#include "ui/AppLookAndFeel.h"
#include "ui/ResourceDrawables.h"

namespace
{
constexpr const char* reverseID = "reverse";
constexpr ActionID panelActions[] { ActionID::ScrambleLoop, ActionID::ReverseOn, ActionID::ReverseOff };
} // namespace

ControlsComponent::ControlsComponent (juce::AudioProcessorValueTreeState& p, LooperController* c,
                                      TransportManager* transport, TooltipComp* tooltip, ActionOnBeat* beatSource)
    : parameters (p),
      controller (c),
      stopComp (c),
      doubleHalfComp (c),
      transportComp (p, c, transport, tooltip, beatSource),
      undoRedoComp (c),
      clearComp (c)
{
    setName ("Controls");
    auto* lookAndFeel = lookAndFeelStore->getLookAndFeel<AppLookAndFeel>();
    stopComp.setLookAndFeel (lookAndFeel);
    clearComp.setLookAndFeel (lookAndFeel);

    // The Reverse toggle shows "reverse" and is set only from it: a click asks for the action.
    setupDrawableButton (reverseButton, "reverse_svg", "reverse_on_svg");
    addAndMakeVisible (reverseButton);
    reverseButton.setTooltip ("Changes the direction of the loop playback.");
    reverseButton.setClickingTogglesState (false);
    // The click does not toggle the button: it asks for the opposite of what is shown, and only
    // the parameter change that follows updates the display.
    reverseButton.onClick = [this]
    {
        if (controller != nullptr)
            controller->performAction (reverseButton.getToggleState() ? ActionID::ReverseOff : ActionID::ReverseOn,
                                       ActionSource::GUIAction);
    };
    // The listener is added before the current value is read, so a change made in between still
    // reaches the button.
    parameters.addParameterListener (reverseID, this);
    if (auto* value = parameters.getRawParameterValue (reverseID))
        setReverseShown (value->load() != 0.0f);

    setupDrawableButton (scrambleButton, "scramble_svg", "");
    addAndMakeVisible (scrambleButton);
    scrambleButton.setTooltip ("Scrambles different sections of the current loop.");
    scrambleButton.onClick = [this]
    {
        if (controller != nullptr)
            controller->performAction (ActionID::ScrambleLoop, ActionSource::GUIAction);
    };

    for (auto* child : std::initializer_list<juce::Component*> { &stopComp, &doubleHalfComp, &transportComp, &undoRedoComp, &clearComp })
        addAndMakeVisible (child);

    if (controller != nullptr)
        for (auto id : panelActions)
            controller->addActionListener (id, this);
}

ControlsComponent::~ControlsComponent()
{
    // After this returns no thread is inside parameterChanged (the parameter's listener list
    // is locked), and whatever it queued is dropped by the guard.
    parameters.removeParameterListener (reverseID, this);
    // Invalidating after the listener is removed means nothing new can be queued behind the guard
    // once it is invalid.
    queuedWorkGuard.invalidate();

    if (controller != nullptr)
        for (auto id : panelActions)
            controller->removeActionListener (id, this);

    stopComp.setLookAndFeel (nullptr);
    clearComp.setLookAndFeel (nullptr);
}

void ControlsComponent::setReverseShown (bool on)
{
    reverseButton.setToggleState (on, juce::dontSendNotification);
}

void ControlsComponent::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != reverseID)
        return;

    const bool on = newValue != 0.0f;
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        setReverseShown (on);
    else
        mainThreadAction->call (queuedWorkGuard.wrap ([this, on] { setReverseShown (on); }));
}

void ControlsComponent::actionEnabledChanged (ActionID id, bool enabled)
{
    if (id == ActionID::ScrambleLoop)
        scrambleButton.setEnabled (enabled);
    else if (id == ActionID::ReverseOn || id == ActionID::ReverseOff)
        reverseButton.setEnabled (enabled);
}

void ControlsComponent::resized()
{
    // Positions come from the 2200 x 525.5 design, scaled per axis and truncated to whole pixels.
    // At 1100 x 262.75, the Reverse button sits at 25, 84 and is 100 x 100.
    const auto sx = (float) getWidth() / designWidth;
    const auto sy = (float) getHeight() / designHeight;
    const auto x = [sx] (float units) { return (int) (units * sx); };
    const auto y = [sy] (float units) { return (int) (units * sy); };

    reverseButton.setBounds (x (50.0f), y (169.0f), x (200.0f), y (200.0f));
    stopComp.setBounds (x (275.0f), y (144.0f), x (425.0f), y (250.0f));
    // Double/Half and Undo/Redo take the full height instead of a scaled one.
    doubleHalfComp.setBounds (x (700.0f), 0, x (150.0f), getHeight());
    transportComp.setBounds (x (836.0f), 0, x (525.5f), y (525.5f));
    undoRedoComp.setBounds (x (1350.0f), 0, x (150.0f), getHeight());
    clearComp.setBounds (x (1500.0f), y (144.0f), x (425.0f), y (250.0f));
    scrambleButton.setBounds (x (1950.0f), y (169.0f), x (200.0f), y (200.0f));
}
