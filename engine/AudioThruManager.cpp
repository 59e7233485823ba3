/*
 * Mirrors the audio-thru choice parameter into an atomic mode and maps that mode and the transport
 * state to a write function and a pass-through decision. The constructor registers as a listener
 * and seeds the mode, so the audio thread reads the mode without touching the parameter tree; the
 * destructor unregisters.
 */
#include "engine/AudioThruManager.h"

#include "engine/TransportManager.h"

AudioThruManager::AudioThruManager (TransportManager& t, juce::AudioProcessorValueTreeState& state)
    : transport (&t), parameters (state)
{
    parameters.addParameterListener (paramID, this);
    mode = choiceIndex (parameters.getRawParameterValue (paramID));
}

AudioThruManager::~AudioThruManager()
{
    parameters.removeParameterListener (paramID, this);
}

juce::StringArray AudioThruManager::getChoices()
{
    // The order of these names is the choice index, so it must match the enum values.
    return choicesFromEnumNames ({ "ALWAYS", "WHEN_RECORDING", "NEVER", "WHEN_NOT_PLAYING" }, { { "_", " " } });
}

void AudioThruManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Audio Thru", getChoices(), ALWAYS);
}

void AudioThruManager::parameterChanged (const juce::String& parameterID, float newValue)
{
    // The listener gets the choice's index as a float; the cast keeps the integer part.
    if (parameterID == paramID)
        mode = static_cast<int> (newValue);
}

const BufferWriteFunction& AudioThruManager::getWriteFunction() const noexcept
{
    return writeFunctionFor (getMode(), transport->getState());
}

bool AudioThruManager::shouldPassThrough() const noexcept
{
    return passesThrough (getMode(), transport->getState());
}

const BufferWriteFunction& AudioThruManager::writeFunctionFor (int m, TransportState state) noexcept
{
    const auto& replace = BufferWriteFunction::replace();
    const auto& add = BufferWriteFunction::add();
    const bool recording = state == TransportState::Recording;
    const bool playing = state == TransportState::Playing;

    switch (m)
    {
        // While recording, the output keeps the loop, which already holds the input just written.
        case ALWAYS:           return recording ? replace : add;
        case WHEN_RECORDING:   return replace;
        // Output x minus itself plus the loop, which now holds old plus x, leaves the old loop:
        // the input cancels.
        case NEVER:            return recording ? BufferWriteFunction::negateThenAdd() : replace;
        case WHEN_NOT_PLAYING: return recording || playing ? replace : add;
        // An unknown mode behaves like ALWAYS outside recording.
        default:               return add;
    }
}

bool AudioThruManager::passesThrough (int m, TransportState state) noexcept
{
    switch (m)
    {
        case ALWAYS:           return true;
        case WHEN_RECORDING:   return state == TransportState::Recording;
        case NEVER:            return false;
        // A stopped or recording engine lets the input through; a playing one does not.
        case WHEN_NOT_PLAYING: return state == TransportState::Stopped || state == TransportState::Recording;
        default:               return true;
    }
}
