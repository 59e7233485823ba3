#include "ui/WaveformCache.h"

#include "engine/SharedSamples.h"

#include <algorithm>
#include <cmath>

void WaveformCache::resize (int newSize)
{
    newSize = std::max (0, newSize);
    const auto chunksNeeded = (size_t) ((newSize + chunkMask) >> chunkBits);

    const juce::SpinLock::ScopedLockType sl (lock);

    // Samples past the end of a shrunk cache must read as silence if it grows again.
    if (newSize < numSamples && newSize < (int) (chunks.size() * chunkSize))
    {
        const int endOfItsChunk = std::min (numSamples, ((newSize >> chunkBits) + 1) << chunkBits);
        if (endOfItsChunk > newSize)
            std::fill_n (&chunks[(size_t) (newSize >> chunkBits)][(size_t) (newSize & chunkMask)], endOfItsChunk - newSize, 0.0f);
    }

    chunks.resize (std::min (chunks.size(), chunksNeeded));
    while (chunks.size() < chunksNeeded)
        chunks.push_back (std::make_unique<float[]> ((size_t) chunkSize)); // value-initialised: silent

    numSamples = newSize;
}

void WaveformCache::update (const Layer& layer, int start, int count) noexcept
{
    const int channels = layer.getNumChannels();
    const int end = (int) std::min ({ (long long) start + (long long) std::max (0, count), (long long) numSamples, (long long) layer.getNumSamples() });
    start = std::max (0, start);
    if (start >= end)
        return;

    const float scale = channels > 0 ? 1.0f / (float) channels : 0.0f;
    for (int pos = start; pos < end;)
    {
        // One run per chunk: a chunk's samples are contiguous.
        const int n = std::min (end - pos, chunkSize - (pos & chunkMask));
        float* dest = &chunks[(size_t) (pos >> chunkBits)][(size_t) (pos & chunkMask)];

        if (channels == 0)
        {
            juce::FloatVectorOperations::clear (dest, n);
        }
        else
        {
            // The layer may be the one the audio thread is overdubbing or fading right now:
            // each sample is read whole (see SharedSamples), never torn, and the dirty range
            // brings a sample that changes after this read back here.
            const float* first = layer.getReadPointer (0, pos);
            for (int i = 0; i < n; ++i)
                dest[i] = SharedSamples::load (first + i);
            for (int c = 1; c < channels; ++c)
            {
                const float* src = layer.getReadPointer (c, pos);
                for (int i = 0; i < n; ++i)
                    dest[i] += SharedSamples::load (src + i);
            }
            juce::FloatVectorOperations::multiply (dest, scale, n);
        }
        pos += n;
    }
}

void WaveformCache::rebuild (const Layer& layer, int length)
{
    resize (length);
    update (layer, 0, length);
    clear (std::min (size(), layer.getNumSamples()), size());
}

void WaveformCache::clear (int start, int end) noexcept
{
    start = std::max (0, start);
    end = std::min (end, numSamples);
    for (int pos = start; pos < end;)
    {
        const int n = std::min (end - pos, chunkSize - (pos & chunkMask));
        juce::FloatVectorOperations::clear (&chunks[(size_t) (pos >> chunkBits)][(size_t) (pos & chunkMask)], n);
        pos += n;
    }
}

bool WaveformCache::draw (juce::Graphics& g, juce::Rectangle<int> bounds) const
{
    const juce::SpinLock::ScopedTryLockType tryLock (lock);
    if (! tryLock.isLocked() || numSamples == 0)
        return false;

    const int n = numSamples;
    const auto w = (float) bounds.getWidth();
    const auto h = (float) bounds.getHeight();
    const auto left = (float) bounds.getX();
    const auto top = (float) bounds.getY();
    const float step = (float) (n - 1) / w;

    // One sample per pixel column, smoothed so that single peaks do not flicker; louder audio
    // rises towards the top, an envelope of 0.5 or more reaches it.
    juce::Path path;
    path.preallocateSpace (3 * (bounds.getWidth() + 4));
    path.startNewSubPath (left, top + h);
    float env = 0.0f;
    float pos = 0.0f;
    for (int x = 0; (float) x < w; ++x)
    {
        const int i = std::min ((int) pos, n - 1);
        env += (std::sqrt (std::abs (sample (i))) - env) * 0.2f;
        const float y = std::max (0.0f, (1.0f - 2.0f * env) * h);
        path.lineTo (left + (float) x, top + y);
        pos += step;
    }
    path.lineTo (left + w, top + h);
    path.closeSubPath();

    g.fillPath (path);
    g.setColour (juce::Colour (outlineColour));
    g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return true;
}
