#pragma once

#include <juce_events/juce_events.h>

#include "kit/Broadcaster.h"
#include "kit/GlobalPluginSettings.h"

#include <atomic>
#include <memory>
#include <optional>

namespace ableton
{
class Link;
}

/**
    The process's one Ableton Link session, switched on and off by the "link_enabled" setting
    of the settings file (shared by every process of the user). Hold it through
    juce::SharedResourcePointer<LinkInterface>.

    Threads: the setting, session creation and destruction and the signal belong to the
    message thread. isLinkEnabled, isLinkActive, getTempo, getActiveTempo and setTempo may be
    called from any thread, the audio thread included: they neither lock nor allocate, and the
    session they look at is never destroyed while one of them is still looking at it. The
    peer-count listeners are called on a Link thread.
*/
class LinkInterface
{
public:
    struct Listener
    {
        virtual ~Listener() = default;

        /** The session's peer count changed. Called on a Link thread: post work, do not block
            on the message thread. */
        virtual void linkStateChanged() = 0;
    };

    LinkInterface();
    ~LinkInterface();

    static constexpr const char* linkEnabledSetting = "link_enabled";
    static constexpr double defaultTempo = 120.0;

    /** Registers the setting and applies it; only the first call in the process does anything.
        The settings object must have been initialised with its file. */
    void initialise();

    /** The settings object's listener; only "link_enabled" matters. Message thread. */
    void settingChanged (const juce::String& settingID);

    /** Writes "link_enabled" to the settings (and file), which connects or disconnects at once.
        Nothing happens when the settings hold no boolean "link_enabled". Message thread. */
    void setLinkEnabled (bool on);

    /** A session exists and is enabled. */
    bool isLinkEnabled() const noexcept;

    /** A session exists, is enabled and has at least one peer. */
    bool isLinkActive() const noexcept;

    /** The session tempo; 120 without a session. */
    double getTempo() const noexcept;

    /** The session tempo while Link is active, read in one step with the active check so that
        a session going away between two calls cannot hand out a stray 120. */
    std::optional<double> getActiveTempo() const noexcept;

    /** Sets the session tempo now (Link clamps it to 20..999 BPM); nothing without a session. */
    void setTempo (double bpm) noexcept;

    /** Listener list; a listener removed here is not called any more once this returns. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Emitted on the message thread after every handling of the setting, with its value. */
    kit::Broadcaster<void (bool)> linkEnabledChanged;

    /** Points in the session hand-over where a test may hold a thread (see withSession). */
    enum class HandOverStep
    {
        readerHasEpoch,        // a reader has read the epoch and is about to register
        readerHasSession,      // a registered reader has loaded the session, about to use it
        destroyerWaitsReaders, // the message thread waits for the readers of the old epoch
    };

    /** Called at each HandOverStep when set; null outside tests. */
    static inline std::atomic<void (*) (HandOverStep)> handOverStepHook { nullptr };

    /** The Link switch to return to after the pedal's session mode; initialise() sets it to the
        saved setting. */
    std::atomic<bool> linkEnabledToRestore { false };

private:
    void notifyLinkStateChanged();
    void createSession();
    void destroySession();
    static void handOverStep (HandOverStep step) noexcept;

    /** Runs fn (session or null) while the session cannot be destroyed. Lock-free. */
    template <typename Fn>
    auto withSession (Fn&& fn) const noexcept;

    /** Runs fn on the session's audio-thread state unless another thread is doing so; returns
        false then. Applies a tempo waiting from setTempo first. */
    template <typename Fn>
    bool withAudioState (ableton::Link& session, Fn&& fn) const noexcept;
    double readTempo (ableton::Link& session) const noexcept;

    // Walked on Link threads, changed on the message thread: the array's lock guards both.
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    // Owned here (message thread); `published` is what other threads see of it.
    std::unique_ptr<ableton::Link> link;
    std::atomic<ableton::Link*> published { nullptr };

    // Readers register in the counter of the current epoch before loading `published`; the
    // message thread unpublishes, moves the epoch on and waits for the old epoch's readers
    // before it destroys a session. Readers never wait. The proof is at withSession.
    mutable std::atomic<unsigned> readerEpoch { 0 };
    mutable std::atomic<int> readers[2] { { 0 }, { 0 } };

    // Link's audio-thread capture and commit must not run on two threads at once; processors
    // on different audio threads take turns without waiting.
    mutable std::atomic_flag audioStateBusy = ATOMIC_FLAG_INIT;
    mutable std::atomic<double> pendingTempo { 0.0 }; // 0: none
    mutable std::atomic<double> lastAudioTempo { defaultTempo };

    juce::SharedResourcePointer<kit::GlobalPluginSettings> settings;
    bool initialised = false;

    JUCE_DECLARE_NON_COPYABLE (LinkInterface)
};
