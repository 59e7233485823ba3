/*
 * Rotates a finished loop by a pending offset that is exchanged to 0, so each rotation is consumed
 * once. apply rotates on the spot with a one-channel scratch grown beforehand by ensureSize. take
 * and the static rotate split taking the offset from doing the work, so a worker can rotate.
 */
#include "engine/LoopStartCorrection.h"

#include <algorithm>

void LoopStartCorrection::ensureSize (int samples)
{
    if (samples > scratch.getNumSamples())
        scratch.setSize (1, samples);
}

int LoopStartCorrection::apply (juce::AudioBuffer<float>& layer) noexcept
{
    const int k = offset.exchange (0, std::memory_order_relaxed);
    const int length = layer.getNumSamples();
    // The exchange has already cleared the offset, so one not shorter than the layer is dropped
    // rather than kept; the long long cast keeps std::abs of the lowest int from overflowing.
    if (k == 0 || std::abs ((long long) k) >= length)
        return 0;

    const int moved = std::abs (k);
    for (int c = 0; c < layer.getNumChannels(); ++c)
    {
        auto* data = layer.getWritePointer (c);
        // The scratch is reused for each channel in turn.
        if (moved <= scratch.getNumSamples())
        {
            auto* tmp = scratch.getWritePointer (0);
            if (k > 0)
            {
                // The last k samples go to the front.
                juce::FloatVectorOperations::copy (tmp, data + length - moved, moved);
                // memmove because the ranges overlap; with k = 3 and length 10, samples 0..6 move
                // to 3..9 and the saved 7..9 land at 0..2.
                std::memmove (data + moved, data, sizeof (float) * static_cast<size_t> (length - moved));
                juce::FloatVectorOperations::copy (data, tmp, moved);
            }
            else
            {
                // The first |k| samples go to the end.
                juce::FloatVectorOperations::copy (tmp, data, moved);
                std::memmove (data, data + moved, sizeof (float) * static_cast<size_t> (length - moved));
                juce::FloatVectorOperations::copy (data + length - moved, tmp, moved);
            }
        }
        else
        {
            // Longer than the scratch (a block longer than the windows): rotate in place.
            std::rotate (data, k > 0 ? data + length - moved : data + moved, data + length);
        }
    }
    return k;
}

int LoopStartCorrection::take (int length) noexcept
{
    const int k = offset.exchange (0, std::memory_order_relaxed);
    // The same bounds as apply, and an offset that is refused is still cleared.
    return std::abs ((long long) k) < length ? k : 0;
}

void LoopStartCorrection::rotate (juce::AudioBuffer<float>& layer, int k) noexcept
{
    const int length = layer.getNumSamples();
    if (k == 0 || std::abs ((long long) k) >= length)
        return;
    const int moved = std::abs (k);
    for (int c = 0; c < layer.getNumChannels(); ++c)
    {
        auto* data = layer.getWritePointer (c);
        std::rotate (data, k > 0 ? data + length - moved : data + moved, data + length);
    }
}
