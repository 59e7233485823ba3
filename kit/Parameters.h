#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kit
{
/** Normalised values that reach a parameter from outside (a host, a saved state, typed text)
    may be NaN or infinite; such a value is refused and anything else is clamped to 0..1. */
inline bool sanitiseNormalised (float& value) noexcept
{
    if (! std::isfinite (value))
        return false;
    value = juce::jlimit (0.0f, 1.0f, value);
    return true;
}

/** Sets a parameter from a host or other outside source: a non-finite value is ignored,
    anything else is clamped to 0..1. Returns false when the value was ignored. */
inline bool setFromOutside (juce::AudioProcessorParameter& parameter, float normalised)
{
    if (! sanitiseNormalised (normalised))
        return false;
    parameter.setValueNotifyingHost (normalised);
    return true;
}

using ChoiceParameter = juce::AudioParameterChoice;

/** The kit's bool parameter. */
class BoolParameter : public juce::AudioParameterBool
{
public:
    BoolParameter (const juce::ParameterID& id, const juce::String& name, bool defaultValue)
        : juce::AudioParameterBool (id, name, defaultValue)
    {
    }
};

/**
    A 0..1 parameter shown as a whole percentage: 0.555 shows "55%", 1.0 "100%". Typed text is
    read as a number of percent; text that is no finite number leaves the value unchanged.
*/
class PercentParameter : public juce::AudioParameterFloat
{
public:
    PercentParameter (const juce::ParameterID& id, const juce::String& name, float defaultValue)
        : juce::AudioParameterFloat (id, name, juce::NormalisableRange<float> { 0.0f, 1.0f }, defaultValue,
                                     juce::AudioParameterFloatAttributes()
                                         .withStringFromValueFunction ([] (float v, int) { return percentText (v); })
                                         .withValueFromStringFunction ([this] (const juce::String& t) { return percentValue (t); }))
    {
    }

    static juce::String percentText (float value)
    {
        // Truncate, never round: the fraction of a percent is dropped. A typed whole percent
        // is stored as the nearest float, which can lie just below it (53 % is 0.52999997f):
        // a margin far below a hundredth of a percent keeps it whole without rounding 55.5 up.
        return juce::String (static_cast<int> (static_cast<double> (value) * 100.0 + 1.0e-4)) + "%";
    }

private:
    float percentValue (const juce::String& text) const
    {
        const auto number = text.trimCharactersAtEnd ("%").getFloatValue() / 100.0f;
        return std::isfinite (number) ? juce::jlimit (0.0f, 1.0f, number) : get();
    }
};
} // namespace kit
