#include "engine/dsp/StftEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Zeroth-order modified Bessel function by its power series, stopping at the first term
// below 1e-4.
double besselI0 (double x) noexcept
{
    double sum = 0.0, term = 1.0;
    // Each term is the previous one times x²/(4m²), that is (x/2)^(2m)/(m!)², so x = 0 returns 1
    // after one term.
    for (int m = 0; term > 0.0001;)
    {
        sum += term;
        ++m;
        term *= x * x / (4.0 * m * m);
    }
    return sum;
}
} // namespace

StftEngine::StftEngine()
{
    resize (0, 1, 1);
}

void StftEngine::resize (int channels, int newWindowLength, int newInterval)
{
    // An empty window or interval would never complete a block.
    channels = std::max (0, channels);
    newWindowLength = std::max (1, newWindowLength);
    newInterval = std::max (1, newInterval);

    ringChannels = channels;
    ringStride = newWindowLength + newInterval;
    std::size_t ringSize = 1;
    // This is the smallest power of two holding every channel, so masking wraps indices: 2
    // channels, W = 1000 and I = 250 give a stride of 1250, which needs 2500 samples, so the ring
    // has 4096 and the mask is 4095.
    while (ringSize < (std::size_t) channels * (std::size_t) ringStride)
        ringSize *= 2;
    ringSamples.assign (ringSize, 0.0f);
    ringMask = (unsigned) (ringSize - 1);
    ringPosition = 0;

    numChannels = channels;
    windowLength = newWindowLength;
    fftSize = (int) HalfBinRealFft::nextFastSize ((unsigned) newWindowLength);
    interval = newInterval;
    validUntil = -1;
    realFft.setSize ((unsigned) fftSize);

    buildWindow();

    spectrumChannels = channels;
    bands = fftSize / 2;
    spectrum.assign ((std::size_t) channels * (std::size_t) bands, Complex {});
    scratch.resize ((std::size_t) fftSize, 0.0f);
}

void StftEngine::buildWindow()
{
    window.assign ((std::size_t) fftSize, 0.0f);

    const double overlap = (double) windowLength / (double) interval;
    // For W = 1024 and I = 256 the overlap is 4, the bandwidth is about 4.16 and beta is about
    // 5.74. The floor of 2 keeps the square root's argument at or above zero, giving beta 0 (a
    // flat window) at that floor.
    double bandwidth = overlap + 8.0 / ((overlap + 3.0) * (overlap + 3.0)) + 0.25 * std::max (3.0 - overlap, 0.0);
    bandwidth = std::max (bandwidth, 2.0);
    const double beta = 3.14159265358979323846 * std::sqrt (bandwidth * bandwidth * 0.25 - 1.0);

    const double scale = 1.0 / besselI0 (beta);
    const double step = 1.0 / (double) windowLength;
    for (int i = 0; i < windowLength; ++i)
    {
        // r is the centre of sample i scaled onto (-1, 1), running from 1/W - 1 to 1 - 1/W, so the
        // window is symmetric and its end entries are not zero.
        const double r = (2.0 * i + 1.0) * step - 1.0;
        window[(std::size_t) i] = (float) (besselI0 (beta * std::sqrt (1.0 - r * r)) * scale);
    }

    // The squares of the entries with the same residue modulo the interval must sum to 1,
    // so that the overlapping analysis and synthesis windows add up to unity gain.
    for (int residue = 0; residue < interval && residue < windowLength; ++residue)
    {
        double sum = 0.0;
        for (int k = residue; k < windowLength; k += interval)
            sum += (double) window[(std::size_t) k] * (double) window[(std::size_t) k];

        const double gain = 1.0 / std::sqrt (sum);
        for (int k = residue; k < windowLength; k += interval)
            window[(std::size_t) k] = (float) (window[(std::size_t) k] * gain);
    }
}

void StftEngine::reset() noexcept
{
    std::fill (ringSamples.begin(), ringSamples.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), Complex {});
    validUntil = -1;
}

void StftEngine::analyse (int channel, const float* frame) noexcept
{
    realFft.forward (frame, window.data(), getSpectrum (channel));
}

void StftEngine::advance (int numSamples) noexcept
{
    // validUntil drops by the same amount, so it keeps counting from the new position.
    ringPosition = (int) ((unsigned) (ringPosition + numSamples) & ringMask);
    validUntil -= numSamples;
}

void StftEngine::addBlock (int blockStart) noexcept
{
    const float normalisation = 1.0f / (float) fftSize;
    const std::size_t ringSize = ringSamples.size();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // The samples past this block were read long ago; they start a new sum.
        for (int k = windowLength; k < windowLength + interval; ++k)
            ringSamples[ringIndex (channel, blockStart + k)] = 0.0f;

        realFft.inverse (getSpectrum (channel), scratch.data());

        // This is the window's second application; together with the analysis window it gives the
        // squared window that buildWindow() normalised.
        for (int k = 0; k < fftSize; ++k)
            scratch[(std::size_t) k] = scratch[(std::size_t) k] * window[(std::size_t) k] * normalisation;

        // Overlap-add in at most two contiguous runs of the ring.
        const std::size_t first = ringIndex (channel, blockStart);
        // Example: ringSize 4096, first 4000 and W 1000 give firstRun 96, and the other 904
        // samples wrap to the ring's start.
        const std::size_t firstRun = std::min ((std::size_t) windowLength, ringSize - first);
        float* ring = ringSamples.data();
        for (std::size_t k = 0; k < firstRun; ++k)
            ring[first + k] += scratch[k];
        for (std::size_t k = firstRun; k < (std::size_t) windowLength; ++k)
            ring[k - firstRun] += scratch[k];
    }
}
