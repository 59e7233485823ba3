#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A host transport for tests: every optional field can be present or absent. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;
    std::optional<double> bpm = 120.0;
    std::optional<int> numerator = 4;
    std::optional<double> ppq = 0.0;
    bool playing = false;
    bool hasPlayingFlag = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (numerator)
            info.setTimeSignature (TimeSignature { *numerator, 4 });
        if (ppq)
            info.setPpqPosition (*ppq);
        if (hasPlayingFlag)
            info.setIsPlaying (playing);
        return info;
    }

    /** Moves the musical position on by one block. */
    void advance (int numSamples, double sampleRate)
    {
        if (ppq && bpm)
            *ppq += numSamples / sampleRate * (*bpm / 60.0);
    }
};
