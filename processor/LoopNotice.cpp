#include "processor/LoopNotice.h"

void LoopNotice::show (Kind newKind, const juce::String& newText)
{
    kind = newKind;
    text = newText;
    sendChangeMessage();
}

void LoopNotice::clear (Kind which)
{
    if (kind == which && which != Kind::none)
        dismiss();
}

void LoopNotice::dismiss()
{
    if (kind == Kind::none)
        return;
    kind = Kind::none;
    text.clear();
    sendChangeMessage();
}
