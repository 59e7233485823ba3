#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/**
    A mono copy of the loop for the waveform view: one float per loop sample, the average of the
    layer's channels, and its drawing as a filled envelope.

    Storage comes in fixed chunks, so a loop that grows while it is being recorded only ever
    adds chunks: growing never moves what is already there, and a refresh costs what was added,
    not the whole loop.

    Message thread (the OpenGL renderer paints holding the message-manager lock). `lock` guards
    the sample count against a draw: resizing takes it, drawing only tries it once.
*/
class WaveformCache
{
public:
    using Layer = juce::AudioBuffer<float>;

    int size() const noexcept { return numSamples; }
    float sample (int i) const noexcept { return chunks[(size_t) (i >> chunkBits)][(size_t) (i & chunkMask)]; }

    /** Sets the sample count; existing samples are kept and new ones are silent. */
    void resize (int newSize);

    /** Brings samples [start, start + count) up to date with the layer's channel average.
        The range is clamped to the cache and to the layer: samples the layer does not have
        are left as they are. */
    void update (const Layer& layer, int start, int count) noexcept;

    /** Sets the cache to the first `length` samples of the layer (silence past its end). */
    void rebuild (const Layer& layer, int length);

    /** Fills and strokes the envelope over bounds, one cache sample per pixel column. Draws
        nothing and returns false when the cache is empty or its lock is busy. */
    bool draw (juce::Graphics& g, juce::Rectangle<int> bounds) const;

    static constexpr juce::uint32 outlineColour = 0xff033240;

    juce::SpinLock lock;

private:
    /** Silences [start, end) of the cache. */
    void clear (int start, int end) noexcept;

    static constexpr int chunkBits = 16;
    static constexpr int chunkSize = 1 << chunkBits;
    static constexpr int chunkMask = chunkSize - 1;

    std::vector<std::unique_ptr<float[]>> chunks;
    int numSamples = 0;
};
