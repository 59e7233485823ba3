#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "kit/ClapProperties.h"

namespace kit
{
/**
    Base of the audio processor: builds the parameter state "Parameters" from the derived
    class's static layout before any member of the derived class exists, answers the host's
    program calls with one unnamed program, and names the wrapper it runs in.
*/
template <typename Processor>
class PluginBase : public juce::AudioProcessor,
                   public ClapProperties
{
public:
    explicit PluginBase (const BusesProperties& buses)
        : juce::AudioProcessor (buses),
          parameters (*this, nullptr, juce::Identifier ("Parameters"), Processor::createParameterLayout())
    {
    }

    const juce::String getName() const override { return "KW-7"; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** The per-block hook of the base; this processor does all of its work in processBlock. */
    virtual void processAudioBlock (juce::AudioBuffer<float>&) {}

    /** The wrapper's name as text; "CLAP" for a processor the CLAP wrapper created. */
    juce::String getWrapperTypeString() const
    {
        return wrapperTypeText (static_cast<int> (wrapperType), isBuiltAsClap());
    }

    static juce::String wrapperTypeText (int type, bool builtAsClap)
    {
        static constexpr const char* names[] { "Undefined", "VST", "VST3", "AU", "AUv3", "AAX", "Standalone", "Unity", "LV2" };
        if (type == 0 && builtAsClap)
            return "CLAP";
        if (type < 0 || type >= (int) std::size (names))
            return {};
        return names[type];
    }

    juce::AudioProcessorValueTreeState parameters;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginBase)
};
} // namespace kit
