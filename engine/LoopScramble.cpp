#include "engine/LoopScramble.h"

#include <random>

int cutIntoSlices (int sliceLength, std::vector<ScrambleSlice>& slices, const juce::AudioBuffer<float>& layer)
{
    const int length = layer.getNumSamples();
    if (sliceLength <= 0)
        return 0;

    int start = 0;
    while ((long long) start + sliceLength <= length)
    {
        const int head = slices.empty() ? 0 : scrambleOverlapSamples;
        const int from = start - head;
        const long long fullEnd = (long long) from + head + sliceLength + scrambleOverlapSamples;
        const bool cut = fullEnd > length;
        const int count = cut ? length - from : (int) (fullEnd - from);

        ScrambleSlice slice;
        slice.audio.setSize (layer.getNumChannels(), count);
        for (int c = 0; c < layer.getNumChannels(); ++c)
            slice.audio.copyFrom (c, 0, layer, c, from, count);
        slice.headOverlap = head;
        slice.tailOverlap = cut ? 0 : scrambleOverlapSamples;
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

    bool moved = false;
    for (size_t i = 0; i < slices.size(); ++i)
        moved = moved || slices[i].index != (int) i;

    const int length = layer.getNumSamples();
    const int channels = layer.getNumChannels();
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::clear (layer.getWritePointer (c), end);

    int write = 0, previousTail = 0;
    for (size_t i = 0; i < slices.size(); ++i)
    {
        auto& slice = slices[i];
        const int size = slice.audio.getNumSamples();
        const int head = slice.headOverlap, tail = slice.tailOverlap;
        if (i == 0)
        {
            const int n = std::min (length, size - head);
            for (int c = 0; c < channels; ++c)
                layer.copyFrom (c, 0, slice.audio, c, head, n);
            write = n - tail;
        }
        else
        {
            // The join: the layer fades out what the slice before left there while this slice
            // fades in, over the previous slice's tail and this slice's head.
            const int fade = previousTail + head;
            const int at = write - head;
            if (fade > 0)
            {
                slice.audio.applyGainRamp (0, std::min (fade, size), 0.0f, 1.0f);
                layer.applyGainRamp (at, std::min (fade, length - at), 1.0f, 0.0f);
            }
            const int n = std::min (length - at, size);
            for (int c = 0; c < channels; ++c)
                layer.addFrom (c, at, slice.audio, c, 0, n);
            write += n - head - tail;
        }
        previousTail = tail;
    }
    return moved;
}
