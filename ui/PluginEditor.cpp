#include "ui/PluginEditor.h"

#include "processor/Looper.h"

PluginEditor::PluginEditor (Looper& l, juce::AudioProcessorValueTreeState&)
    : juce::AudioProcessorEditor (l)
{
    setSize (953, 552);
}

PluginEditor::~PluginEditor() = default;

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
