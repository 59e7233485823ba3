#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** One slice of a loop cut for a scramble, with the overlaps the crossfades at its joins use. */
struct ScrambleSlice
{
    juce::AudioBuffer<float> audio;
    int headOverlap = 0; // samples from before the slice's nominal start (0 for the loop's first slice)
    int tailOverlap = 0; // samples from after its nominal end (0 when cut at the loop's end)
    int index = 0;       // its place in the loop before the shuffle
};

/** Puts the slices into a new order (the scramble's random source; tests inject their own). */
using ScrambleShuffle = std::function<void (std::vector<ScrambleSlice>&)>;

constexpr int scrambleOverlapSamples = 128;

/** Cuts the layer into whole slices of sliceLength samples with their overlaps (128 samples, or
    half a slice when slices are shorter than 256) and returns the position after the last whole
    slice. No slices for a slice length of 0 or below. */
int cutIntoSlices (int sliceLength, std::vector<ScrambleSlice>& slices, const juce::AudioBuffer<float>& layer);

/** Shuffles the layer's whole slices in place, joining them with linear crossfades except where
    two slices were neighbours before; the samples after the last whole slice keep their content.
    Without a shuffle, a uniformly random order (Fisher-Yates over a Mersenne Twister seeded from
    the system's random device). Returns whether the loop's own join (its end into its start)
    is a new one, which then wants the edge fades. */
bool scrambleLoopBuffer (int sliceLength, juce::AudioBuffer<float>& layer, const ScrambleShuffle& shuffle = {});
