/*
 * Defines three writers that put a gain-scaled source run into one channel of a buffer from a
 * start sample: replace, add, and negate-then-add. Each is wrapped in a constexpr
 * BufferWriteFunction held in static storage, and the accessors return references, so every caller
 * shares the same three objects.
 */
#include "engine/BufferWriteFunction.h"

namespace
{
void replaceRun (juce::AudioBuffer<float>& dest, int channel, int start, const float* source, int n, float gain)
{
    // Unity gain, the usual case, is a plain copy: x times 1 is x.
    if (gain == 1.0f)
        juce::FloatVectorOperations::copy (dest.getWritePointer (channel, start), source, n);
    else
        juce::FloatVectorOperations::copyWithMultiply (dest.getWritePointer (channel, start), source, gain, n);
}

void addRun (juce::AudioBuffer<float>& dest, int channel, int start, const float* source, int n, float gain)
{
    // The gain scales only the source; the existing samples in the buffer keep their level.
    juce::FloatVectorOperations::addWithMultiply (dest.getWritePointer (channel, start), source, gain, n);
}

void negateThenAddRun (juce::AudioBuffer<float>& dest, int channel, int start, const float* source, int n, float gain)
{
    auto* d = dest.getWritePointer (channel, start);
    // The buffer is negated in place, then the scaled source is added: with a buffer sample of
    // 0.3, a source of 0.5 and gain 1, the result is 0.2.
    juce::FloatVectorOperations::negate (d, d, n);
    juce::FloatVectorOperations::addWithMultiply (d, source, gain, n);
}

// Constant and in static storage, so the references the accessors return stay valid for the whole
// program.
constexpr BufferWriteFunction replaceFunction { replaceRun };
constexpr BufferWriteFunction addFunction { addRun };
constexpr BufferWriteFunction negateThenAddFunction { negateThenAddRun };
} // namespace

const BufferWriteFunction& BufferWriteFunction::replace() noexcept { return replaceFunction; }
const BufferWriteFunction& BufferWriteFunction::add() noexcept { return addFunction; }
const BufferWriteFunction& BufferWriteFunction::negateThenAdd() noexcept { return negateThenAddFunction; }
