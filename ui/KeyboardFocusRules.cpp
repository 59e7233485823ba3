/*
 * Walks a component tree depth-first and stops focus-taking on everything except editable labels
 * and text editors. Components added afterwards are untouched until it runs again.
 */
#include "ui/KeyboardFocusRules.h"

void KeyboardFocusRules::applyTo (juce::Component& root)
{
    auto* label = dynamic_cast<juce::Label*> (&root);
    const bool takesTyping = (label != nullptr && label->isEditable()) || dynamic_cast<juce::TextEditor*> (&root) != nullptr;
    if (! takesTyping)
    {
        root.setMouseClickGrabsKeyboardFocus (false);
        if (dynamic_cast<juce::Button*> (&root) != nullptr || dynamic_cast<juce::ComboBox*> (&root) != nullptr
            || dynamic_cast<juce::Slider*> (&root) != nullptr)
            root.setWantsKeyboardFocus (false);
    }

    for (auto* child : root.getChildren())
        applyTo (*child);
}
