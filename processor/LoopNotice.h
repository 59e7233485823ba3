#pragma once

#include <juce_events/juce_events.h>

/**
    What the musician must be told about the looper's saved loop, shown in the editor: a loop a
    restored state names that was not found or could not be read, or a loop a save had to leave
    out. Each text names the file or folder concerned.

    The two are kept apart, because they end differently. A restore's notice stays until the
    next restore or until the musician dismisses it. A failed save's notice stays until a save
    succeeds, whatever else happens: until then the host's saved project lacks the loop, and a
    click must not make the musician forget that. While both apply the failed save is shown.

    Thread safety: the state calls that show and clear notices may run on the host's main thread
    or on another thread (never the audio thread); readers on the message thread take a copy
    under the lock. Listeners hear of every change by an asynchronous change message, so they
    always run on the message thread.
*/
class LoopNotice : public juce::ChangeBroadcaster
{
public:
    enum class Kind { none, restore, save };

    /** What is shown: the kind and its text (none and empty when there is nothing to tell). */
    struct Shown
    {
        Kind kind = Kind::none;
        juce::String text;
    };

    void show (Kind kind, const juce::String& text);

    /** Clears the notice of this kind. */
    void clear (Kind kind);

    /** The musician has read what is shown: a restore's notice goes; a failed save's stays. */
    void dismiss();

    Shown getShown() const;
    juce::String getText() const { return getShown().text; }
    Kind getKind() const { return getShown().kind; }

    /** Whether a click may put the shown notice away. */
    static bool canDismiss (Kind kind) noexcept { return kind == Kind::restore; }

private:
    juce::CriticalSection lock;
    juce::String restoreText, saveText; // empty: nothing of that kind to tell
};
