/*
 * Turns the mute and solo parameters, plus whether any looper in the process is soloed, into one
 * gain on the whole output, and sends solo changes to the shared registry. The constructor looks
 * up both bool parameters, registers with the registry and listens to solo only; the destructor
 * undoes this, invalidating the guard first. prepare must run before process. Each block, process
 * recomputes the target, then leaves the buffer alone, clears it, scales it flat, or ramps it per
 * sample.
 */
#include "processor/SoloMuteProcessor.h"

void SoloMuteProcessor::addParameters (ParameterList& params)
{
    createBoolParameter (params, muteParamID, "Mute", false);
    createBoolParameter (params, soloParamID, "Solo", false);
}

SoloMuteProcessor::SoloMuteProcessor (juce::AudioProcessorValueTreeState& p, LooperController* controller)
    : parameters (p)
{
    // A wrong parameter type yields null here; the jassert only catches it in debug builds, and
    // computeTarget dereferences both pointers without a check.
    muteParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (muteParamID));
    soloParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (soloParamID));
    jassert (muteParameter != nullptr && soloParameter != nullptr);
    soloRegistry->addLooper (parameters, controller);
    parameters.addParameterListener (soloParamID, this);
}

SoloMuteProcessor::~SoloMuteProcessor()
{
    // Done first, so a solo change already queued for the message thread is dropped rather than
    // reaching parameters or the registry through a destroyed object.
    queuedWorkGuard.invalidate();
    parameters.removeParameterListener (soloParamID, this);
    soloRegistry->removeLooper (parameters);
}

void SoloMuteProcessor::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate;
    rampLength = rampSeconds;
    gain.prepare (sampleRate, rampLength); // floor (0.025 x rate) steps
    // targetGain is still 0 until a block or jumpToTarget computes it, so a fresh instance starts
    // silent and fades in on its first block.
    gain.setImmediately (targetGain);
}

void SoloMuteProcessor::jumpToTarget() noexcept
{
    targetGain = computeTarget();
    gain.setImmediately (targetGain);
}

float SoloMuteProcessor::computeTarget() const noexcept
{
    // Solo wins over mute.
    if (soloParameter->get())
        return 1.0f;
    // For example, an un-soloed looper while another is soloed gets 0 even when its own mute is
    // off.
    if (muteParameter->get() || soloRegistry->isAnySolo())
        return 0.0f;
    return 1.0f;
}

void SoloMuteProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Recomputed every block, so a mute or solo change anywhere takes effect at the next block
    // boundary.
    targetGain = computeTarget();
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (! gain.isRamping() && gain.getCurrent() == targetGain)
    {
        // Settled: untouched at 1; at 0 cleared (the buffer skips a clear it already had).
        if (targetGain == 0.0f)
            buffer.clear();
        return;
    }

    gain.setTarget (targetGain);
    // If setTarget left no ramp running, the whole block takes the current gain as one flat
    // factor.
    if (! gain.isRamping())
    {
        buffer.applyGain (gain.getCurrent());
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();
    // One getNext per sample, shared by all channels, keeps the channels on the same ramp. At 48
    // kHz the ramp of 1200 steps spans about 19 blocks of 64 samples.
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gain.getNext();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;
    }
}

void SoloMuteProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != soloParamID)
        return;

    // The listener gets the normalised value, so only exactly 1 counts as soloed.
    const bool solo = newValue == 1.0f;
    // While a state is restored, the solo is not exclusive, so restoring it un-solos no other
    // looper.
    const bool exclusive = ! restoring;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        soloRegistry->applyExclusiveSolo (parameters, solo, exclusive);
        return;
    }

    // The registry, the other loopers and their controllers belong to the message thread.
    mainThreadAction->call (queuedWorkGuard.wrap ([this, solo, exclusive] { soloRegistry->applyExclusiveSolo (parameters, solo, exclusive); }));
}
