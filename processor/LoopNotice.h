#pragma once

#include <juce_events/juce_events.h>

/**
    What the musician must be told about the looper's saved loop, shown in the editor: a loop a
    restored state names that was not found or could not be read, or a loop a save had to leave
    out. Each text names the file or folder concerned; the same text goes to the log.

    A notice stays until it no longer applies: a restore's notice until the next restore or
    until the musician dismisses it, a save's until a save succeeds. Message thread; listeners
    hear of every change by an asynchronous change message.
*/
class LoopNotice : public juce::ChangeBroadcaster
{
public:
    enum class Kind { none, restore, save };

    void show (Kind kind, const juce::String& text);

    /** Clears the notice when it is of this kind. */
    void clear (Kind kind);

    /** Clears whatever notice is shown (the musician has read it). */
    void dismiss();

    const juce::String& getText() const noexcept { return text; }
    Kind getKind() const noexcept { return kind; }

private:
    Kind kind = Kind::none;
    juce::String text;
};
