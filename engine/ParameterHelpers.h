#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** The processor's parameters, in host order; each component appends its own. */
using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

/** Every parameter ID carries this version hint. */
static constexpr int parameterVersion = 10000;

void createChoiceParameter (ParameterList& params, const juce::String& id, const juce::String& name,
                            const juce::StringArray& choices, int defaultIndex);
void createBoolParameter (ParameterList& params, const juce::String& id, const juce::String& name, bool defaultValue);

/**
    Display texts from enum value names: each (from, to) replacement is applied to every
    occurrence, in the order given ("qDiv16" -> "1/16", "Whole1_BAR" -> "1 BAR").
*/
juce::StringArray choicesFromEnumNames (std::initializer_list<const char*> names,
                                        std::initializer_list<std::pair<const char*, const char*>> replacements);

/** A choice or bool read through its raw value: the index, truncated toward zero. */
inline int choiceIndex (const std::atomic<float>* raw) noexcept
{
    return raw != nullptr ? static_cast<int> (raw->load (std::memory_order_relaxed)) : 0;
}
