#include "engine/LoopScramble.h"

#include <random>

int cutIntoSlices (int sliceLength, std::vector<ScrambleSlice>& slices, const juce::AudioBuffer<float>& layer)
{
    const int length = layer.getNumSamples();
    if (sliceLength <= 0)
        return 0;

    // Slices shorter than two overlaps (a fast tempo at a low rate) get shorter overlaps, so
    // that no overlap reaches before the layer's start or past the join at the slice's other end.
    const int overlap = std::min (scrambleOverlapSamples, sliceLength / 2);

    int start = 0;
    while ((long long) start + sliceLength <= length)
    {
        const int head = slices.empty() ? 0 : overlap;
        const int from = start - head;
        const long long fullEnd = (long long) from + head + sliceLength + overlap;
        const bool cut = fullEnd > length;
        const int count = cut ? length - from : (int) (fullEnd - from);

        ScrambleSlice slice;
        slice.audio.setSize (layer.getNumChannels(), count);
        for (int c = 0; c < layer.getNumChannels(); ++c)
            slice.audio.copyFrom (c, 0, layer, c, from, count);
        slice.headOverlap = head;
        slice.tailOverlap = cut ? 0 : overlap;
        slice.index = (int) slices.size();
        slices.push_back (std::move (slice));
        start += sliceLength;
    }
    return start;
}

static void shuffleRandomly (std::vector<ScrambleSlice>& slices)
{
    std::mt19937 generator { std::random_device{}() };
    for (size_t i = 1; i < slices.size(); ++i)
    {
        std::uniform_int_distribution<size_t> pick (0, i);
        std::swap (slices[i], slices[pick (generator)]);
    }
}

namespace
{
// The join of a slice placed at `at` with what the layer holds there: the layer fades out while
// the slice fades in, over the first `fade` samples of the slice; the rest of it is added.
void crossfadeIn (juce::AudioBuffer<float>& layer, int at, ScrambleSlice& slice, int fade, int count)
{
    fade = std::min (fade, count);
    if (fade > 0)
    {
        slice.audio.applyGainRamp (0, fade, 0.0f, 1.0f);
        layer.applyGainRamp (at, fade, 1.0f, 0.0f);
    }
    for (int c = 0; c < layer.getNumChannels(); ++c)
        layer.addFrom (c, at, slice.audio, c, 0, count);
}
} // namespace

bool scrambleLoopBuffer (int sliceLength, juce::AudioBuffer<float>& layer, const ScrambleShuffle& shuffle)
{
    std::vector<ScrambleSlice> slices;
    const int end = cutIntoSlices (sliceLength, slices, layer);
    if (slices.empty())
        return false;

    if (shuffle)
        shuffle (slices);
    else
        shuffleRandomly (slices);

    const int length = layer.getNumSamples();
    const int channels = layer.getNumChannels();
    const int lastIndex = (int) slices.size() - 1;
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::clear (layer.getWritePointer (c), end);

    // What a slice holds after its nominal end: its tail overlap or, for the slice cut at the
    // layer's end, the few samples (under one overlap) left after it. Every slice then fills
    // exactly one slot of sliceLength samples, and whatever it holds past that is crossfaded
    // with what follows.
    auto after = [sliceLength] (const ScrambleSlice& s) { return s.audio.getNumSamples() - s.headOverlap - sliceLength; };

    // Slices that were neighbours before need no crossfade: the overlaps of either hold the
    // same samples, so the old audio comes back bit for bit (a fade of a signal into itself
    // would not sum to exactly 1 in floats). The same holds for the former last slice and the
    // remainder after it.
    int slot = 0, previousAfter = 0, previousIndex = -1;
    for (size_t i = 0; i < slices.size(); ++i)
    {
        auto& slice = slices[i];
        const int head = slice.headOverlap;
        // The slice placed last stops at the end of the slots; what it holds after that is
        // joined to the remainder below.
        const int limit = i + 1 == slices.size() ? end : length;
        if (i == 0)
        {
            // The new order's first slice starts the layer without a fade.
            const int n = std::min (limit, slice.audio.getNumSamples() - head);
            for (int c = 0; c < channels; ++c)
                layer.copyFrom (c, 0, slice.audio, c, head, n);
        }
        else
        {
            const int at = slot - head;
            const int n = std::min (limit - at, slice.audio.getNumSamples());
            if (slice.index == previousIndex + 1)
                for (int c = 0; c < channels; ++c)
                    layer.copyFrom (c, at, slice.audio, c, 0, n);
            else
                crossfadeIn (layer, at, slice, previousAfter + head, n);
        }
        slot += sliceLength;
        previousAfter = after (slice);
        previousIndex = slice.index;
    }

    // The remainder after the last whole slice keeps its content; what the slice placed last
    // holds after its end crossfades into it, unless that slice was the one before it all along.
    const auto& final = slices.back();
    const int fade = std::min (after (final), length - end);
    if (final.index != lastIndex && fade > 0)
    {
        const int from = final.headOverlap + sliceLength;
        layer.applyGainRamp (end, fade, 0.0f, 1.0f);
        for (int c = 0; c < channels; ++c)
            layer.addFromWithRamp (c, end, final.audio.getReadPointer (c, from), fade, 1.0f, 0.0f);
    }

    // The loop's own join (its end running into its start) is new unless the former first
    // slice still starts it and the former last slice (or the remainder) still ends it.
    return slices.front().index != 0 || (end == length && final.index != lastIndex);
}
