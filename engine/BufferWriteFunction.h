#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    How a run of loop samples is written into one channel of an output block that holds the
    block's input: replace it, add to it (the input passes), or negate it first (cancelling the
    input that a recording has just added to the loop). The audio-thru rule picks one per read.

    The three strategies are process-wide constants; choosing and calling one allocates nothing.
*/
class BufferWriteFunction
{
public:
    using Function = void (*) (juce::AudioBuffer<float>& destination, int channel, int startSample,
                               const float* source, int numSamples, float gain);

    constexpr explicit BufferWriteFunction (Function f) noexcept : function (f) {}

    void operator() (juce::AudioBuffer<float>& destination, int channel, int startSample,
                     const float* source, int numSamples, float gain) const noexcept
    {
        function (destination, channel, startSample, source, numSamples, gain);
    }

    bool operator== (const BufferWriteFunction& other) const noexcept { return function == other.function; }

    /** destination := source x gain */
    static const BufferWriteFunction& replace() noexcept;
    /** destination += source x gain */
    static const BufferWriteFunction& add() noexcept;
    /** destination := -destination + source x gain */
    static const BufferWriteFunction& negateThenAdd() noexcept;

private:
    Function function;
};
