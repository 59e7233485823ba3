#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class Looper;

/** The looper's editor window. */
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    PluginEditor (Looper& looper, juce::AudioProcessorValueTreeState& parameters);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
