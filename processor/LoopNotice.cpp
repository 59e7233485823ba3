#include "processor/LoopNotice.h"

void LoopNotice::show (Kind kind, const juce::String& text)
{
    if (kind == Kind::none)
        return;
    {
        const juce::ScopedLock sl (lock);
        (kind == Kind::save ? saveText : restoreText) = text;
    }
    sendChangeMessage();
}

void LoopNotice::clear (Kind kind)
{
    if (kind == Kind::none)
        return;
    {
        const juce::ScopedLock sl (lock);
        auto& text = kind == Kind::save ? saveText : restoreText;
        if (text.isEmpty())
            return;
        text.clear();
    }
    sendChangeMessage();
}

void LoopNotice::dismiss()
{
    // Only what the musician sees can be dismissed: behind a failed save's notice, a restore's
    // notice has not been read yet.
    {
        const juce::ScopedLock sl (lock);
        if (saveText.isNotEmpty() || restoreText.isEmpty())
            return;
        restoreText.clear();
    }
    sendChangeMessage();
}

LoopNotice::Shown LoopNotice::getShown() const
{
    const juce::ScopedLock sl (lock);
    if (saveText.isNotEmpty())
        return { Kind::save, saveText };
    if (restoreText.isNotEmpty())
        return { Kind::restore, restoreText };
    return {};
}
