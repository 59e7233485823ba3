#pragma once

#include "engine/BufferWriteFunction.h"
#include "engine/ParameterHelpers.h"
#include "engine/TransportState.h"

class TransportManager;

/**
    Decides how the input reaches the output beside the loop: which write function the engine
    uses to put the loop into an output block that holds the input, and whether the input
    passes while the looper is stopped.

    The engine writes the input into the loop before it reads the same samples out, so a
    recording pass that replaces the output still lets the input be heard, and negate-then-add
    removes exactly the input that was just added.
*/
class AudioThruManager : private juce::AudioProcessorValueTreeState::Listener
{
public:
    enum AudioThruMode { ALWAYS, WHEN_RECORDING, NEVER, WHEN_NOT_PLAYING };

    static constexpr const char* paramID = "audio_thru_param";

    AudioThruManager (TransportManager& transport, juce::AudioProcessorValueTreeState& parameters);
    ~AudioThruManager() override;

    static juce::StringArray getChoices();
    static void addParameters (ParameterList& params);

    /** Audio thread: the write function for the current mode and transport state. */
    const BufferWriteFunction& getWriteFunction() const noexcept;
    /** Audio thread: whether the input passes while the engine does not run on the block. */
    bool shouldPassThrough() const noexcept;

    int getMode() const noexcept { return mode.load (std::memory_order_relaxed); }

    /** The rules themselves, by mode and transport state. */
    static const BufferWriteFunction& writeFunctionFor (int mode, TransportState state) noexcept;
    static bool passesThrough (int mode, TransportState state) noexcept;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    TransportManager* transport;
    std::atomic<int> mode { ALWAYS };
    juce::AudioProcessorValueTreeState& parameters;

    JUCE_DECLARE_NON_COPYABLE (AudioThruManager)
};
