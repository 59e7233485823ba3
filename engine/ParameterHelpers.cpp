/*
 * Appends choice and bool parameters to the processor's list, each ID carrying parameterVersion,
 * and builds a choice parameter's display texts from enum value names.
 */
#include "engine/ParameterHelpers.h"

#include "kit/Parameters.h"

void createChoiceParameter (ParameterList& params, const juce::String& id, const juce::String& name,
                            const juce::StringArray& choices, int defaultIndex)
{
    params.push_back (std::make_unique<kit::ChoiceParameter> (juce::ParameterID { id, parameterVersion }, name, choices, defaultIndex));
}

void createBoolParameter (ParameterList& params, const juce::String& id, const juce::String& name, bool defaultValue)
{
    params.push_back (std::make_unique<kit::BoolParameter> (juce::ParameterID { id, parameterVersion }, name, defaultValue));
}

juce::StringArray choicesFromEnumNames (std::initializer_list<const char*> names,
                                        std::initializer_list<std::pair<const char*, const char*>> replacements)
{
    juce::StringArray texts;
    for (const auto* name : names)
    {
        juce::String text (name);
        // The replacements run in the order given, each on the text the previous one left, so an
        // earlier replacement can change what a later one matches.
        for (const auto& [from, to] : replacements)
            text = text.replace (from, to);
        texts.add (text);
    }
    return texts;
}
