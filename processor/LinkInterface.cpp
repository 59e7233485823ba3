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
    if (readers[oldEpoch].load() != 0)
        handOverStep (HandOverStep::destroyerWaitsReaders);
    while (readers[oldEpoch].load() != 0)
        std::this_thread::yield();

    link.reset(); // stops Link's threads; no peer callback runs after this
}

void LinkInterface::handOverStep (HandOverStep step) noexcept
{
    if (auto* hook = handOverStepHook.load (std::memory_order_relaxed))
        hook (step);
}

/*
    Why a session is never destroyed under a reader. Every operation below is sequentially
    consistent, so all of them fall into one total order.

    A reader: (r1) e := readerEpoch; (r2) readers[e & 1] += 1; (r3) readerEpoch == e, else undo
    r2 and start again; (r4) s := published; use s; (r5) readers[e & 1] -= 1.
    The message thread, one destruction at a time: (d1) published := null;
    (d2) old := readerEpoch, readerEpoch += 1; (d3) wait until readers[old & 1] == 0;
    (d4) destroy the session.

    Take a reader whose r4 loaded a session X, and the destruction D of X. D's d1 unpublishes X,
    so it comes after r4 (r4 would have loaded null or a newer session otherwise), hence after
    r3. Since r3 still saw e, every increment from e onwards comes after r3. If D's d2 moves the
    epoch from e, D's d3 waits on readers[e & 1], which holds the reader's r2 (before r3, so
    before d3's loads) until r5: X outlives the reader. If D's d2 moves it from a later value,
    an earlier destruction moved it from e and waited at its d3 for this reader's r5; D began
    only after that one ended, so after r5.

    Without r3 a reader could register in the counter of an epoch that has already ended and
    load the session of the next one, whose destruction waits on the other counter.
*/
template <typename Fn>
auto LinkInterface::withSession (Fn&& fn) const noexcept
{
    std::atomic<int>* counter = nullptr;
    for (;;)
    {
        const auto epoch = readerEpoch.load();
        handOverStep (HandOverStep::readerHasEpoch);
        counter = &readers[epoch & 1u];
        counter->fetch_add (1);
        if (readerEpoch.load() == epoch)
            break;
        // A destruction began meanwhile: register again in the epoch now current.
        counter->fetch_sub (1);
    }

    struct Registration
    {
        std::atomic<int>& counter;
        ~Registration() { counter.fetch_sub (1); }
    } const registration { *counter };

    auto* session = published.load();
    handOverStep (HandOverStep::readerHasSession);
    return fn (session);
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
