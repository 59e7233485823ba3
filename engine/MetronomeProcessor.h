#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ParameterHelpers.h"

class TransportManager;
class SessionModeManager;

/**
    Clicks on every quarter note of the host's transport while "metronome_on_off" is on. Silent
    while a recording with the transport's master flag runs (a master recording and every
    overdub) and while the pedal holds the looper in a session mode; the first silenced block
    cuts off a click that rings.

    Audio thread: process only. No allocation once prepared, as long as blocks do not exceed the
    prepared size.
*/
class MetronomeProcessor
{
public:
    static constexpr const char* paramID = "metronome_on_off";
    static constexpr int clickNote = 20;
    /** MIDI channels count from 1: the synthesiser indexes its per-channel pitch-wheel table
        with channel - 1, so a note on channel 0 would read before that table. */
    static constexpr int clickChannel = 1;

    MetronomeProcessor (juce::AudioProcessorValueTreeState& parameters, TransportManager& transport,
                        SessionModeManager& session);
    ~MetronomeProcessor();

    static void addParameters (ParameterList& params);

    void prepare (double sampleRate, int blockSize);

    /** Adds this block's clicks into every channel of the block. */
    void process (juce::AudioBuffer<float>& block, juce::AudioPlayHead* playHead);

    bool isSounding() const noexcept { return sounding; }

private:
    /** Renders one block of clicks into the scratch; false when nothing was rendered. */
    bool renderClicks (int numSamples, juce::AudioPlayHead* playHead);

    std::atomic<float>* enabled = nullptr;
    juce::Synthesiser synthesiser;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer events;
    TransportManager* transport;
    SessionModeManager* session;
    bool sounding = false;

    JUCE_DECLARE_NON_COPYABLE (MetronomeProcessor)
};
