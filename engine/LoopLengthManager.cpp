#include "engine/LoopLengthManager.h"

#include "engine/LoopBufferHistory.h"
#include "engine/TransportManager.h"

#include <cmath>

LoopLengthManager::LoopLengthManager (LoopBufferHistory& h, TransportManager& t, juce::AudioProcessorValueTreeState& state)
    : history (&h), transport (&t), parameters (state)
{
    parameters.addParameterListener (paramID, this);
    mode = choiceIndex (parameters.getRawParameterValue (paramID));
    updateLoopLength();
}

LoopLengthManager::~LoopLengthManager()
{
    parameters.removeParameterListener (paramID, this);
}

juce::StringArray LoopLengthManager::getChoices()
{
    return choicesFromEnumNames ({ "FREE", "Whole1_BAR", "Whole2_BARS", "Whole4_BARS", "Whole8_BARS", "Whole16_BARS" },
                                 { { "Whole", "" }, { "_", " " } });
}

void LoopLengthManager::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Loop Length", getChoices(), FREE);
}

double LoopLengthManager::lengthSeconds (int m, double bpm, int numerator) noexcept
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = 120.0;
    if (numerator < 1)
        numerator = 4;

    const double beatSeconds = 60.0 / bpm;
    double seconds = 10.0;
    switch (m)
    {
        case FREE:         return -1.0;
        case Whole1_BAR:   seconds = numerator * beatSeconds; break;
        case Whole2_BARS:  seconds = numerator * beatSeconds * 2.0; break;
        case Whole4_BARS:  seconds = numerator * beatSeconds * 4.0; break;
        case Whole8_BARS:  seconds = numerator * beatSeconds * 8.0; break;
        case Whole16_BARS: seconds = numerator * beatSeconds * 16.0; break;
        default:           break;
    }
    return std::min (seconds, longestLengthSeconds);
}

void LoopLengthManager::setTempoAndMeter (double bpm, int numerator) noexcept
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = 120.0;
    if (numerator < 1)
        numerator = 4;

    if (bpm == getTempo() && numerator == getBeatsPerBar())
        return;

    const double before = lengthSeconds (getMode(), getTempo(), getBeatsPerBar());
    tempo = bpm;
    beatsPerBar = numerator;
    // A free length does not depend on the tempo: nothing to hand over.
    if (lengthSeconds (getMode(), bpm, numerator) != before)
        updateLoopLength();
}

void LoopLengthManager::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != paramID)
        return;
    mode = static_cast<int> (newValue);
    updateLoopLength();
}

void LoopLengthManager::updateLoopLength() noexcept
{
    // From any thread, the audio thread included: the history takes the length at once (a first
    // recording that starts in this very block reads it) and has its worker re-size the empty
    // recording buffer; a first recording under way keeps its length, a loop that exists its
    // audio. Stored again when the tempo, the meter or the mode changed meanwhile on another
    // thread: whoever stores last stores the newest length.
    const bool recording = transport->getState() == TransportState::Recording;
    double seconds = 0.0;
    do
    {
        seconds = lengthSeconds (getMode(), getTempo(), getBeatsPerBar());
        history->setMaxLength (seconds, recording);
    } while (lengthSeconds (getMode(), getTempo(), getBeatsPerBar()) != seconds);
}
