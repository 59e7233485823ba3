#include "engine/FadeManager.h"

#include <cmath>
#include <limits>

FadeManager::FadeManager (juce::AudioProcessorValueTreeState& parameters, juce::ChangeBroadcaster& t)
    : stopLength (parameters.getRawParameterValue (stopFadeParamID)),
      clearLength (parameters.getRawParameterValue (clearFadeParamID)),
      transport (t)
{
    transport.addChangeListener (this); // the broadcaster keeps a listener only once
    startTimer (100);
}

FadeManager::~FadeManager()
{
    stopTimer();
    queuedWorkGuard.invalidate();
    transport.removeChangeListener (this);
}

juce::StringArray FadeManager::getFadeChoices()
{
    // Each choice is named for the length it lasts ("0.5s", "1s" .. "10s", "15s" .. "55s"); a
    // saved state keeps the index, never the text.
    juce::StringArray texts;
    for (int index = 0; index < numFadeChoices; ++index)
    {
        const double seconds = choiceToSeconds (index);
        texts.add ((seconds == std::floor (seconds) ? juce::String ((int) seconds) : juce::String (seconds, 1)) + "s");
    }
    return texts;
}

void FadeManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, stopFadeParamID, "Stop Fade Time", getFadeChoices(), 0);
    createChoiceParameter (params, clearFadeParamID, "Clear Fade Time", getFadeChoices(), 0);
}

double FadeManager::choiceToSeconds (int index) noexcept
{
    if (index < 0)
        return 1.0;
    if (index == 0)
        return 0.5;
    if (index <= 10)
        return index;
    return 10.0 + 5.0 * (index - 10);
}

void FadeManager::startFade (std::function<void()> completion, int fadeKind, std::function<void()> afterwards)
{
    if (insideCompletion())
        return; // a fade is ending
    const juce::SpinLock::ScopedLockType lock (fadeLock);
    if (isFading())
        return;

    const double seconds = useCustom ? customSeconds
                                     : choiceToSeconds (choiceIndex (fadeKind == clearFade ? clearLength : stopLength));

    // A custom length of 0 or less (or not a number) still fades over one sample, so that the
    // completion runs in the next processed block instead of never.
    const double samples = seconds * sampleRate;
    const int length = std::isfinite (samples) ? (int) juce::jlimit (1.0, (double) std::numeric_limits<int>::max() / 2, samples) : 1;

    kind = fadeKind == clearFade ? clearFade : stopFade;
    onDone = std::move (completion);
    followUp = std::move (afterwards);
    gain = 1.0f;
    remaining = length;
    step = 1.0f / (float) length;
    sendChangeMessage();
}

void FadeManager::process (juce::AudioBuffer<float>& buffer) noexcept
{
    {
        // A lock that is busy while a fade runs leaves the block and the fade as they are. The
        // return to full level needs no lock.
        const juce::SpinLock::ScopedTryLockType lock (fadeLock);
        const bool fading = remaining.load() > 0;
        if (fading && lock.isLocked())
            rampDown (buffer);
        else if (! fading)
            rampBack (buffer);
    }

    postFollowUps();
}

void FadeManager::processIdle (juce::AudioBuffer<float>& buffer) noexcept
{
    rampBack (buffer);
    postFollowUps();
}

void FadeManager::rampDown (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (n == 0)
        return;

    // Linear down by step per sample, counted from the samples left so that the ramp reaches 0
    // exactly where the fade's length ends, and stays there to the block's end rather than
    // going below 0 (which would turn the signal over). Never above the return to full level
    // that may still run from the last fade's end.
    const int left = remaining.load();
    const float from = appliedGain.load (std::memory_order_relaxed);
    const float up = returnStep.load (std::memory_order_relaxed);
    auto gainAt = [&] (int i) noexcept {
        const float down = i < left ? (float) (left - i) * step : 0.0f;
        return std::min (down, std::min (1.0f, from + (float) (i + 1) * up));
    };
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            data[i] *= gainAt (i);
    }
    appliedGain.store (gainAt (n - 1), std::memory_order_relaxed);

    gain = std::max (0.0f, (float) (left - n) * step);
    remaining = left - n;
    if (left - n < 1)
    {
        // The stop or clear takes effect in this block. The functions stay where they are:
        // destroying one may free memory, which the message thread does.
        if (onDone)
        {
            completingThread = juce::Thread::getCurrentThreadId();
            onDone();
            completingThread = nullptr;
        }
        const unsigned bit = 1u << kind;
        if ((pendingKinds.load() & bit) == 0 && ! endedFollowUps[kind])
            endedFollowUps[kind] = std::move (followUp);
        pendingKinds.fetch_or (bit);
        resetLocked();
    }
}

void FadeManager::rampBack (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const float from = appliedGain.load (std::memory_order_relaxed);
    if (from >= 1.0f || n == 0)
        return;

    const float up = returnStep.load (std::memory_order_relaxed);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            data[i] *= std::min (1.0f, from + (float) (i + 1) * up);
    }
    appliedGain.store (std::min (1.0f, from + (float) n * up), std::memory_order_relaxed);
}

void FadeManager::postFollowUps() noexcept
{
    if (pendingKinds.load() == 0 || followUpsPosted.exchange (true))
        return;
    // On the message thread (tests, offline hosts) the queue runs the closure at once.
    if (! queue->call (queuedWorkGuard.wrap ([this] { runFollowUps(); })))
        followUpsPosted = false;
}

void FadeManager::runFollowUps()
{
    // Cleared first: a fade that ends from here on posts again.
    followUpsPosted = false;
    const unsigned kinds = pendingKinds.exchange (0);
    std::function<void()> toRun[2];
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        for (int k = 0; k < 2; ++k)
            if ((kinds & (1u << k)) != 0)
                toRun[k] = std::move (endedFollowUps[k]);
    }
    for (auto& fn : toRun)
        if (fn)
            fn();
    sendChangeMessage();
}

void FadeManager::timerCallback()
{
    // A post in the queue runs there; one that never got in is fetched here.
    if (pendingKinds.load() != 0 && ! followUpsPosted.load())
        runFollowUps();
}

void FadeManager::resetLocked() noexcept
{
    gain = 1.0f;
    step = 0.0f;
    remaining = 0;
    useCustom = false;
}

bool FadeManager::insideCompletion() const noexcept
{
    return completingThread.load() == juce::Thread::getCurrentThreadId();
}

void FadeManager::reset()
{
    // Called back from a completion: the ramp ends in the block that runs it, and its functions
    // are still in use.
    if (insideCompletion())
        return;
    std::function<void()> done, after;
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        resetLocked();
        // Destroyed outside the lock, on this thread.
        done = std::move (onDone);
        after = std::move (followUp);
        onDone = nullptr;
        followUp = nullptr;
    }
    sendChangeMessage();
}

void FadeManager::discardFades()
{
    jassert (! insideCompletion());
    std::function<void()> ended[2];
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        pendingKinds = 0;
        for (int k = 0; k < 2; ++k)
            ended[k] = std::move (endedFollowUps[k]);
    }
    reset();
}

void FadeManager::setSampleRate (double newSampleRate)
{
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
        // Prepared while no block runs. The return lasts whole samples, at least one (the rate
        // comes from the host, limited to a range an int holds).
        appliedGain = 1.0f;
        returnStep = 1.0f / (float) (int) juce::jlimit (1.0, 1.0e6, returnSeconds * sampleRate);
    }
    reset();
}

void FadeManager::setCustomFadeTime (double seconds)
{
    const juce::SpinLock::ScopedLockType lock (fadeLock);
    customSeconds = seconds;
    useCustom = true;
}

void FadeManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A transport change cancels a running ramp. An ended one took effect already; only its
    // follow-up may still be on its way, and that is not cancelled.
    reset();
}
