/*
 * Stands in for the process's MIDI device access: constructing it installs it for the process, and
 * destroying it uninstalls it once its delivery threads have finished. Tests plug, rename, unplug
 * and fail devices in a list guarded by `lock`. Opening a device returns a FakeInput or
 * FakeOutput, which enters the open lists and leaves them when destroyed. Outputs record every
 * message sent to them, keyed by identifier. Inputs receive bytes through deliverNow, either
 * directly or on the background threads that injectOnMidiThread chains, and waitForDeliveries
 * waits for those threads to drain.
 */
#include "support/FakeMidiDeviceAccess.h"

#include <algorithm>

class FakeMidiDeviceAccess::FakeInput : public MidiDeviceAccess::Input
{
public:
    FakeInput (FakeMidiDeviceAccess& f, juce::MidiDeviceInfo info, InputCallback* cb)
        : Input (std::move (info)), fake (f), callback (cb)
    {
    }

    ~FakeInput() override { fake.closed (this); }

    // Until start is called, deliverNow skips this input, so messages delivered before then are
    // dropped rather than held back.
    void start() override { started = true; }

    FakeMidiDeviceAccess& fake;
    InputCallback* callback;
    // Atomic because deliverNow reads it on a delivery thread, while start sets it without taking
    // any lock.
    std::atomic<bool> started { false };
};

class FakeMidiDeviceAccess::FakeOutput : public MidiDeviceAccess::Output
{
public:
    FakeOutput (FakeMidiDeviceAccess& f, juce::MidiDeviceInfo info) : Output (std::move (info)), fake (f) {}
    ~FakeOutput() override { fake.closed (this); }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        const auto* raw = message.getRawData();
        const juce::ScopedLock sl (fake.lock);
        fake.sent[getIdentifier()].emplace_back (raw, raw + message.getRawDataSize());
        // Also counts a send made when no message manager exists at all, since
        // existsAndIsCurrentThread is then false.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++fake.offMessageThreadSends;
    }

    FakeMidiDeviceAccess& fake;
};

FakeMidiDeviceAccess::FakeMidiDeviceAccess()
{
    // Only one instance can be installed at a time, because the destructor resets the process-wide
    // slot to null.
    MidiDeviceAccess::setForProcess (this);
}

FakeMidiDeviceAccess::~FakeMidiDeviceAccess()
{
    // Joined before uninstalling, because every delivery thread uses `this`.
    for (auto& t : midiThreads)
        if (t.joinable())
            t.join();
    MidiDeviceAccess::setForProcess (nullptr);
}

juce::String FakeMidiDeviceAccess::add (const juce::String& name, bool isInput)
{
    const juce::ScopedLock sl (lock);
    Device d;
    d.name = name;
    // One counter serves inputs and outputs alike, and identifiers are never reused. On a fresh
    // fake, plugPedal gives "in-0" and "out-1".
    d.identifier = juce::String (isInput ? "in-" : "out-") + juce::String (nextIdentifier++);
    d.isInput = isInput;
    devices.push_back (d);
    return d.identifier;
}

juce::String FakeMidiDeviceAccess::addInput (const juce::String& name) { return add (name, true); }
juce::String FakeMidiDeviceAccess::addOutput (const juce::String& name) { return add (name, false); }

FakeMidiDeviceAccess::Pedal FakeMidiDeviceAccess::plugPedal (const juce::String& name)
{
    Pedal p;
    p.input = addInput (name);
    p.output = addOutput (name);
    return p;
}

// Takes no lock: every caller already holds `lock`.
FakeMidiDeviceAccess::Device* FakeMidiDeviceAccess::find (const juce::String& identifier)
{
    for (auto& d : devices)
        if (d.identifier == identifier)
            return &d;
    return nullptr;
}

const FakeMidiDeviceAccess::Device* FakeMidiDeviceAccess::find (const juce::String& identifier) const
{
    return const_cast<FakeMidiDeviceAccess*> (this)->find (identifier);
}

void FakeMidiDeviceAccess::unplug (const juce::String& identifier)
{
    const juce::ScopedLock sl (lock);
    // Removes only the listing. An input or output that is already open stays in the open lists,
    // and deliverNow still reaches that input, until it is destroyed.
    devices.erase (std::remove_if (devices.begin(), devices.end(), [&] (const Device& d) { return d.identifier == identifier; }), devices.end());
}

void FakeMidiDeviceAccess::unplugPedal (const Pedal& pedal)
{
    unplug (pedal.input);
    unplug (pedal.output);
}

void FakeMidiDeviceAccess::rename (const juce::String& identifier, const juce::String& newName)
{
    const juce::ScopedLock sl (lock);
    if (auto* d = find (identifier))
        d->name = newName;
}

void FakeMidiDeviceAccess::failOpens (const juce::String& identifier, int count)
{
    const juce::ScopedLock sl (lock);
    if (auto* d = find (identifier))
        d->failuresLeft = count;
}

// Returns 0 for an unknown identifier, including one that has been unplugged, because the count is
// stored with the device.
int FakeMidiDeviceAccess::openCount (const juce::String& identifier) const
{
    const juce::ScopedLock sl (lock);
    const auto* d = find (identifier);
    return d != nullptr ? d->opens : 0;
}

bool FakeMidiDeviceAccess::isOpen (const juce::String& identifier) const
{
    const juce::ScopedLock sl (lock);
    for (auto* i : openInputs)
        if (i->getIdentifier() == identifier)
            return true;
    for (auto* o : openOutputs)
        if (o->getIdentifier() == identifier)
            return true;
    return false;
}

std::vector<FakeMidiDeviceAccess::Bytes> FakeMidiDeviceAccess::sentTo (const juce::String& outputIdentifier) const
{
    const juce::ScopedLock sl (lock);
    const auto found = sent.find (outputIdentifier);
    return found != sent.end() ? found->second : std::vector<Bytes> {};
}

void FakeMidiDeviceAccess::clearSent()
{
    const juce::ScopedLock sl (lock);
    sent.clear();
}

int FakeMidiDeviceAccess::sendsOffMessageThread() const
{
    const juce::ScopedLock sl (lock);
    return offMessageThreadSends;
}

juce::Array<juce::MidiDeviceInfo> FakeMidiDeviceAccess::list (bool inputs) const
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::MidiDeviceInfo> result;
    for (const auto& d : devices)
        if (d.isInput == inputs)
            result.add ({ d.name, d.identifier });
    return result;
}

juce::Array<juce::MidiDeviceInfo> FakeMidiDeviceAccess::getAvailableInputs() { return list (true); }
juce::Array<juce::MidiDeviceInfo> FakeMidiDeviceAccess::getAvailableOutputs() { return list (false); }

// Opening an unknown device, or one of the wrong direction, yields null without counting an
// attempt. Otherwise every attempt counts. For example, after failOpens (id, 2), three opens give
// null, null and then an input, and openCount is 3.
std::unique_ptr<MidiDeviceAccess::Input> FakeMidiDeviceAccess::openInput (const juce::String& identifier, InputCallback* callback)
{
    const juce::ScopedLock sl (lock);
    auto* d = find (identifier);
    if (d == nullptr || ! d->isInput)
        return {};
    ++d->opens;
    if (d->failuresLeft > 0)
    {
        --d->failuresLeft;
        return {};
    }
    auto input = std::make_unique<FakeInput> (*this, juce::MidiDeviceInfo (d->name, d->identifier), callback);
    openInputs.push_back (input.get());
    return input;
}

std::unique_ptr<MidiDeviceAccess::Output> FakeMidiDeviceAccess::openOutput (const juce::String& identifier)
{
    const juce::ScopedLock sl (lock);
    auto* d = find (identifier);
    if (d == nullptr || d->isInput)
        return {};
    ++d->opens;
    if (d->failuresLeft > 0)
    {
        --d->failuresLeft;
        return {};
    }
    auto output = std::make_unique<FakeOutput> (*this, juce::MidiDeviceInfo (d->name, d->identifier));
    openOutputs.push_back (output.get());
    return output;
}

void FakeMidiDeviceAccess::closed (FakeInput* input)
{
    // Waits for a delivery in progress; none starts afterwards.
    const juce::ScopedLock delivery (deliveryLock);
    // Locks are taken in the same order as deliverNow (deliveryLock, then lock), so the two cannot
    // deadlock.
    const juce::ScopedLock sl (lock);
    openInputs.erase (std::remove (openInputs.begin(), openInputs.end(), input), openInputs.end());
}

void FakeMidiDeviceAccess::closed (FakeOutput* output)
{
    const juce::ScopedLock sl (lock);
    openOutputs.erase (std::remove (openOutputs.begin(), openOutputs.end(), output), openOutputs.end());
}

void FakeMidiDeviceAccess::deliverNow (const juce::String& inputIdentifier, const Bytes& message)
{
    const juce::ScopedLock delivery (deliveryLock);
    // If several started inputs share the identifier, the last one in openInputs receives the
    // message.
    FakeInput* target = nullptr;
    {
        const juce::ScopedLock sl (lock);
        for (auto* i : openInputs)
            if (i->getIdentifier() == inputIdentifier && i->started)
                target = i;
    }
    // The callback runs with `lock` released, so other threads can use the fake meanwhile. Holding
    // deliveryLock alone keeps the target from being destroyed mid-call.
    if (target != nullptr)
        target->callback->handleIncomingMidiMessage (target, juce::MidiMessage (message.data(), (int) message.size(), 0.0));
}

void FakeMidiDeviceAccess::injectOnMidiThread (const juce::String& inputIdentifier, std::vector<Bytes> messages)
{
    // One batch after the other: each new thread first waits for the previous one.
    std::thread previous;
    if (! midiThreads.empty())
        previous = std::move (midiThreads.back());
    // Counted before the thread starts, so a waitForDeliveries that follows at once sees the batch
    // as pending.
    undelivered += (int) messages.size();
    midiThreads.emplace_back ([this, inputIdentifier, messages = std::move (messages), previous = std::move (previous)]() mutable {
        if (previous.joinable())
            previous.join();
        for (const auto& m : messages)
        {
            deliverNow (inputIdentifier, m);
            // Decremented even when no started input matched, so a dropped message still counts as
            // delivered.
            --undelivered;
        }
    });
}

bool FakeMidiDeviceAccess::waitForDeliveries (int timeoutMs, const std::function<void()>& whileWaiting)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Polls instead of blocking and calls whileWaiting on each round, which lets a test pump its
    // message loop while deliveries proceed. On timeout it returns false and leaves the threads
    // running and listed.
    while (undelivered.load() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::yield();
    }
    // Joined after the count reaches zero, because a thread can still be finishing its loop after
    // the last decrement.
    for (auto& t : midiThreads)
        if (t.joinable())
            t.join();
    midiThreads.clear();
    return true;
}

juce::String FakeMidiDeviceAccess::hex (const Bytes& bytes)
{
    juce::StringArray parts;
    // Each byte becomes two upper-case hex digits. For example, {0x90, 0x3C, 0x0A} gives "90 3C
    // 0A".
    for (auto b : bytes)
        parts.add (juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase());
    return parts.joinIntoString (" ");
}
