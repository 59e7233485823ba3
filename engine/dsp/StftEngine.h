#pragma once

#include "engine/dsp/HalfBinRealFft.h"

#include <complex>
#include <vector>

/** Analysis and overlap-add resynthesis of windowed frames.

    A frame of W samples, weighted by the window, becomes a spectrum of N/2 half-bin
    shifted bands (N = HalfBinRealFft::nextFastSize (W)). Spectra become sound again by
    inverse transform, the same window and overlap-add into a multi-channel output ring,
    one block every I output samples. The window is a Kaiser window normalised so that the
    squared windows of overlapping blocks sum to 1: a spectrum resynthesised as it was
    analysed gives back its input.

    Nothing allocates after resize(), so analysis and synthesis may run where allocation
    is not allowed. Not thread-safe.
*/
class StftEngine
{
public:
    using Complex = std::complex<float>;

    StftEngine();

    /** Sizes everything for the channel count, window length W and interval I, zeroes the
        output ring and the spectra and builds the window. Allocates. */
    void resize (int channels, int windowLength, int interval);

    /** Zeroes the output ring and every spectrum; the next block starts at output sample 0. */
    void reset() noexcept;

    /** Replaces the channel's spectrum with the transform of frame × window. frame holds
        N floats, of which the first W are the time samples (the window is zero beyond). */
    void analyse (int channel, const float* frame) noexcept;

    /** Completes every output sample up to outputIndex. For each block still needed the
        callback receives the block's start in output samples and must leave the block's
        spectra in the spectrum; the engine then adds the block to the output ring. */
    template <typename BlockCallback>
    void synthesiseUpTo (int outputIndex, BlockCallback&& callback)
    {
        while (validUntil < outputIndex)
        {
            const int blockStart = validUntil + 1;
            callback (blockStart);
            addBlock (blockStart);
            validUntil += interval;
        }
    }

    /** Output sample `index` (relative to the current position) of a channel. */
    float getOutputSample (int channel, int index) const noexcept
    {
        return ringSamples[ringIndex (channel, index)];
    }

    /** Moves the output position on by numSamples; completed samples move with it. */
    void advance (int numSamples) noexcept;

    Complex* getSpectrum (int channel) noexcept { return spectrum.data() + (std::size_t) channel * (std::size_t) bands; }
    const Complex* getSpectrum (int channel) const noexcept { return spectrum.data() + (std::size_t) channel * (std::size_t) bands; }

    int getNumChannels() const noexcept { return numChannels; }
    int getWindowLength() const noexcept { return windowLength; }
    int getFftSize() const noexcept { return fftSize; }
    int getInterval() const noexcept { return interval; }
    int getNumBands() const noexcept { return bands; }

    /** Output samples up to and including this index are complete; -1 after resize or reset. */
    int getValidUntil() const noexcept { return validUntil; }

    /** N entries: the Kaiser window over the first W, zero beyond. */
    const std::vector<float>& getWindow() const noexcept { return window; }

private:
    std::size_t ringIndex (int channel, int index) const noexcept
    {
        return (std::size_t) ((unsigned) (channel * ringStride + ringPosition + index) & ringMask);
    }

    void addBlock (int blockStart) noexcept;
    void buildWindow();

    // Output ring: every channel in one power-of-two ring, channel c starting c × stride on.
    int ringChannels = 0;
    int ringStride = 0;
    unsigned ringMask = 0;
    int ringPosition = 0;
    std::vector<float> ringSamples;

    int numChannels = 0;
    int windowLength = 1;
    int fftSize = 2;
    int interval = 1;
    int validUntil = -1;

    std::vector<float> scratch;
    std::vector<Complex> spectrum; // channel-major, bands per channel
    int spectrumChannels = 0;
    int bands = 0;
    HalfBinRealFft realFft;
    std::vector<float> window;
};
