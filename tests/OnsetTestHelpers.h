#pragma once

#include "engine/dsp/TransientDetector.h"

#include <vector>

/** Absolute positions of the onsets the detector reports when the stereo signal is fed to it in
    blocks of blockSize. */
inline std::vector<int> onsetsInBlocks (TransientDetector& detector, const juce::AudioBuffer<float>& signal, int blockSize)
{
    std::vector<int> found;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (const_cast<float**> (signal.getArrayOfReadPointers()), 2, start, n);
        const int r = detector.process (block);
        if (r >= 0)
            found.push_back (start + r);
    }
    return found;
}
