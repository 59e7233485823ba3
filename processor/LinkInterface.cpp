#include "processor/LinkInterface.h"

#include <ableton/Link.hpp>

#include <cmath>
#include <thread>

LinkInterface::LinkInterface() = default;

LinkInterface::~LinkInterface()
{
    settings->removePropertyListeners (this);
    destroySession(); // the last user is gone: no log line
}

void LinkInterface::initialise()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (initialised)
        return;
    initialised = true;

    settings->addProperties ({ { linkEnabledSetting, false } });
    settings->addPropertyListener (linkEnabledSetting, this, [this] (const juce::String& id) { settingChanged (id); });
    // The pedal's session mode returns the switch to this: start from the user's saved choice,
    // so that a mode change never switches off a session the user had on.
    linkEnabledToRestore = settings->getBoolProperty (linkEnabledSetting);
    settingChanged (linkEnabledSetting);
}

void LinkInterface::settingChanged (const juce::String& settingID)
{
    if (settingID != linkEnabledSetting)
        return;

    const bool enabled = settings->getBoolProperty (linkEnabledSetting);
    if (link != nullptr && ! enabled)
    {
        juce::Logger::writeToLog ("Disconnecting from Link...");
        destroySession();
    }
    else if (link == nullptr && enabled)
    {
        juce::Logger::writeToLog ("Connecting to Link...");
        createSession();
    }

    linkEnabledChanged (enabled);
}

void LinkInterface::setLinkEnabled (bool on)
{
    if (! settings->getProperty (linkEnabledSetting).is_boolean())
        return;
    settings->setProperty (linkEnabledSetting, on);
}

void LinkInterface::createSession()
{
    auto session = std::make_unique<ableton::Link> (defaultTempo);
    session->setNumPeersCallback ([this] (std::size_t) { notifyLinkStateChanged(); });
    session->enable (true);

    pendingTempo.store (0.0);
    lastAudioTempo.store (defaultTempo);
    published.store (session.get());
    link = std::move (session);
}

void LinkInterface::destroySession()
{
    if (link == nullptr)
        return;

    published.store (nullptr);

    // A reader that registered in the old epoch may still hold the pointer; one that
    // registers from now on loads null. Wait for the old epoch to empty.
    const auto oldEpoch = readerEpoch.fetch_add (1) & 1u;
    while (readers[oldEpoch].load() != 0)
        std::this_thread::yield();

    link.reset(); // stops Link's threads; no peer callback runs after this
}

template <typename Fn>
auto LinkInterface::withSession (Fn&& fn) const noexcept
{
    struct Registration
    {
        std::atomic<int>& counter;
        explicit Registration (std::atomic<int>& c) : counter (c) { counter.fetch_add (1); }
        ~Registration() { counter.fetch_sub (1); }
    };

    const Registration registration (readers[readerEpoch.load() & 1u]);
    return fn (published.load());
}

template <typename Fn>
bool LinkInterface::withAudioState (ableton::Link& session, Fn&& fn) const noexcept
{
    if (audioStateBusy.test_and_set (std::memory_order_acquire))
        return false;

    if (const auto bpm = pendingTempo.exchange (0.0); bpm > 0.0)
    {
        auto state = session.captureAudioSessionState();
        state.setTempo (bpm, session.clock().micros());
        session.commitAudioSessionState (state);
    }
    fn();

    audioStateBusy.clear (std::memory_order_release);
    return true;
}

bool LinkInterface::isLinkEnabled() const noexcept
{
    return withSession ([] (ableton::Link* session) { return session != nullptr && session->isEnabled(); });
}

bool LinkInterface::isLinkActive() const noexcept
{
    return withSession ([] (ableton::Link* session) {
        return session != nullptr && session->isEnabled() && session->numPeers() > 0;
    });
}

double LinkInterface::readTempo (ableton::Link& session) const noexcept
{
    // The audio-thread capture: no lock, and it already holds a tempo this process just
    // committed (the application-side state lags behind until Link's own thread catches up).
    double tempo = 0.0;
    if (withAudioState (session, [&] { tempo = session.captureAudioSessionState().tempo(); }))
        lastAudioTempo.store (tempo);
    else
        tempo = lastAudioTempo.load();
    return tempo;
}

double LinkInterface::getTempo() const noexcept
{
    return withSession ([this] (ableton::Link* session) {
        return session != nullptr ? readTempo (*session) : defaultTempo;
    });
}

std::optional<double> LinkInterface::getActiveTempo() const noexcept
{
    return withSession ([this] (ableton::Link* session) -> std::optional<double> {
        if (session == nullptr || ! session->isEnabled() || session->numPeers() == 0)
            return std::nullopt;
        return readTempo (*session);
    });
}

void LinkInterface::setTempo (double bpm) noexcept
{
    if (! std::isfinite (bpm) || bpm <= 0.0)
        return;

    withSession ([this, bpm] (ableton::Link* session) {
        if (session == nullptr)
            return;

        // When another thread holds the audio-thread state, the tempo waits for the next
        // capture (the next block of any processor) instead of being lost.
        pendingTempo.store (bpm);
        withAudioState (*session, [] {});
    });
}

void LinkInterface::addListener (Listener* listener)
{
    listeners.add (listener);
}

void LinkInterface::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void LinkInterface::notifyLinkStateChanged()
{
    listeners.call ([] (Listener& l) { l.linkStateChanged(); });
}
