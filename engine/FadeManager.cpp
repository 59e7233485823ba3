#include "engine/FadeManager.h"

#include <cmath>
#include <limits>

FadeManager::FadeManager (juce::AudioProcessorValueTreeState& parameters, juce::ChangeBroadcaster& t)
    : stopLength (parameters.getRawParameterValue (stopFadeParamID)),
      clearLength (parameters.getRawParameterValue (clearFadeParamID)),
      transport (t)
{
    transport.addChangeListener (this); // the broadcaster keeps a listener only once
}

FadeManager::~FadeManager()
{
    queuedWorkGuard.invalidate();
    transport.removeChangeListener (this);
}

juce::StringArray FadeManager::getFadeChoices()
{
    juce::StringArray texts;
    for (int seconds = 1; seconds <= 20; ++seconds)
        texts.add (juce::String (seconds) + "s");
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

void FadeManager::startFade (std::function<void()> completion, int kind)
{
    const juce::SpinLock::ScopedLockType lock (fadeLock);
    if (isFading())
        return;

    const double seconds = useCustom ? customSeconds
                                     : choiceToSeconds (choiceIndex (kind == clearFade ? clearLength : stopLength));

    // A custom length of 0 or less (or not a number) still fades over one sample, so that the
    // completion runs in the next processed block instead of never.
    const double samples = seconds * sampleRate;
    const int length = std::isfinite (samples) ? (int) juce::jlimit (1.0, (double) std::numeric_limits<int>::max() / 2, samples) : 1;

    onDone = std::move (completion);
    gain = 1.0f;
    remaining = length;
    step = 1.0f / (float) length;
    sendChangeMessage();
}

void FadeManager::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    bool ended = false;
    {
        const juce::SpinLock::ScopedTryLockType lock (fadeLock);
        if (! lock.isLocked())
            return;

        if (finishing.load())
        {
            buffer.clear();
            // The completion is on its way unless its post was dropped (a full queue): then
            // it is posted again, so that a stop or clear is late at worst, never lost.
            ended = ! completionPosted.load();
        }
        else if (const int left = remaining.load(); left > 0)
        {
            // Linear from gain down by step per sample; the ramp stops at silence rather than
            // going below 0, which would turn the signal over.
            const float g0 = gain.load();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                auto* data = buffer.getWritePointer (c);
                for (int i = 0; i < n; ++i)
                    data[i] *= std::max (0.0f, g0 - (float) i * step);
            }

            gain = std::max (0.0f, g0 - (float) n * step);
            remaining = left - n;
            if (left - n < 1)
            {
                remaining = 0;
                gain = 0.0f;
                finishing = true;
                ended = true;
            }
        }
    }

    // Outside the lock: on the message thread (tests) the queue runs the closure at once.
    if (ended)
    {
        completionPosted = true;
        if (! queue->call (queuedWorkGuard.wrap ([this] { finishFade(); })))
            completionPosted = false;
    }
}

void FadeManager::finishFade()
{
    std::function<void()> done;
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        if (! finishing.load())
            return;
        done = std::move (onDone);
        onDone = nullptr;
    }

    // The output stays silent until the stop or clear has taken effect.
    if (done)
        done();

    reset();
}

void FadeManager::resetLocked() noexcept
{
    gain = 1.0f;
    step = 0.0f;
    remaining = 0;
    useCustom = false;
    finishing = false;
    completionPosted = false;
    onDone = nullptr;
}

void FadeManager::reset()
{
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        resetLocked();
    }
    sendChangeMessage();
}

void FadeManager::setSampleRate (double newSampleRate)
{
    {
        const juce::SpinLock::ScopedLockType lock (fadeLock);
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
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
    // A transport change cancels a running ramp. An ended ramp's completion is already on its
    // way to this thread (it may be the very stop that sent this message): it is not cancelled.
    if (finishing.load())
        return;
    reset();
}
