/*
 * Compares two audio buffers exactly, so a test can check a loop against an expected one and see
 * the first channel and sample that differ.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

/** Two loops equal sample for sample, or where and how they differ. */
inline testing::AssertionResult sameLoop (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    /* Both the channel counts and the sample counts must match before any sample is read; the
       message gives only the two sample lengths. */
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return testing::AssertionFailure() << "lengths " << a.getNumSamples() << " and " << b.getNumSamples();
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << a.getSample (c, i) << " and " << b.getSample (c, i);
    return testing::AssertionSuccess();
}
