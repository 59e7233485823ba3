#include "engine/MetronomeProcessor.h"

#include "engine/TransportManager.h"
#include "engine/SessionModeManager.h"
#include "resources/EmbeddedResources.h"

MetronomeProcessor::MetronomeProcessor (juce::AudioProcessorValueTreeState& parameters, TransportManager& t,
                                        SessionModeManager& s)
    : enabled (parameters.getRawParameterValue (paramID)), transport (&t), session (&s)
{
    synthesiser.addVoice (new juce::SamplerVoice());

    int size = 0;
    const char* data = EmbeddedResources::findResource ("base_click_wav", size);
    if (data == nullptr)
        return;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, (size_t) size, false)));
    if (reader == nullptr)
        return;

    juce::BigInteger notes;
    notes.setBit (clickNote);
    synthesiser.addSound (new juce::SamplerSound ("Base Click", *reader, notes, 0, 0.0, 0.1, 0.1));
}

MetronomeProcessor::~MetronomeProcessor() = default;

void MetronomeProcessor::addParameters (ParameterList& params)
{
    createBoolParameter (params, paramID, "Metronome", false);
}

void MetronomeProcessor::prepare (double sampleRate, int blockSize)
{
    synthesiser.setCurrentPlaybackSampleRate (sampleRate);
    scratch.setSize (1, std::max (1, blockSize));
    sounding = false;
}

void MetronomeProcessor::process (juce::AudioBuffer<float>& block, juce::AudioPlayHead* playHead)
{
    const bool on = enabled != nullptr && enabled->load() >= 0.5f;
    if (on && ! transport->isMaster() && session->sessionMode.load() == 0)
    {
        const int n = block.getNumSamples();
        if (renderClicks (n, playHead))
            for (int c = 0; c < block.getNumChannels(); ++c)
                block.addFrom (c, 0, scratch, 0, 0, n);
        sounding = true;
    }
    else if (sounding)
    {
        synthesiser.allNotesOff (0, false);
        sounding = false;
    }
}

bool MetronomeProcessor::renderClicks (int n, juce::AudioPlayHead* playHead)
{
    if (n <= 0)
        return false;
    if (scratch.getNumSamples() < n)
        scratch.setSize (1, n, false, false, true); // a block longer than prepared
    juce::AudioBuffer<float> out (scratch.getArrayOfWritePointers(), 1, n);
    out.clear();

    if (playHead != nullptr)
        if (const auto position = playHead->getPosition())
        {
            const auto ppq = position->getPpqPosition();
            const auto bpm = position->getBpm();
            if (ppq && bpm && *bpm > 0.0 && position->getIsPlaying())
            {
                const double fraction = *ppq - std::floor (*ppq);
                const double rate = synthesiser.getSampleRate();
                // In doubles until it is known to fall inside the block: a host's tiny tempo
                // puts the next beat further away than any integer reaches.
                const double next = fraction == 0.0 ? 0.0 : 60.0 / *bpm * rate * (1.0 - fraction);
                if (next < (double) n) // false for NaN too
                {
                    const int s = (int) next;
                    synthesiser.renderNextBlock (out, events, 0, s);
                    // A beat that comes while the last click still rings (a host that jumps
                    // back, a very fast tempo) cuts that click first. The one voice would be
                    // stolen with the same cut, but the synthesiser's stealing allocates.
                    if (synthesiser.getVoice (0)->isVoiceActive())
                        synthesiser.allNotesOff (0, false);
                    synthesiser.noteOn (clickChannel, clickNote, 1.0f);
                    synthesiser.renderNextBlock (out, events, s, n - s);
                    synthesiser.noteOff (clickChannel, clickNote, 1.0f, true);
                    return true;
                }
            }
        }

    synthesiser.renderNextBlock (out, events, 0, n);
    return true;
}
