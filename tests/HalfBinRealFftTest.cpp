/*
 * These tests check HalfBinRealFft, a transform whose bins sit at k + 1/2 cycles per N samples,
 * against double-precision direct sums for both forward and inverse, with vectorised passes
 * switched on and off. They also check that forward followed by inverse scales the signal by N,
 * and that the weighted forward matches transforming the products. A cosine at a half-bin
 * frequency must land in its single bin with height N/2. nextFastSize is checked against fixed
 * examples and for every window up to 100,000, and the transforms must not allocate once setSize
 * has been called.
 */
#include "engine/dsp/HalfBinRealFft.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<float>;

// e^(i 2π (k + 1/2) n / N) for the index (2k + 1) n mod 2N.
struct HalfBinPhases
{
    // The tables hold cos and sin of π i / N for i from 0 to 2N − 1, so each phase angle is taken
    // from a small reduced argument.
    explicit HalfBinPhases (unsigned N) : cosines (2 * N), sines (2 * N)
    {
        for (unsigned i = 0; i < 2 * N; ++i)
        {
            cosines[i] = std::cos (M_PI * i / N);
            sines[i] = std::sin (M_PI * i / N);
        }
    }

    std::size_t index (unsigned k, unsigned n) const
    {
        // (2k + 1) n is reduced modulo 2N, which is valid because the angle π (2k + 1) n / N has
        // period 2N in that product; for example, N = 6, k = 1, n = 5 gives 15 % 12 = 3, which is
        // π/2, the same angle as 2.5π.
        return (std::size_t) (((2ull * k + 1) * n) % cosines.size());
    }

    std::vector<double> cosines, sines;
};

// Factors of 2 and 3 are divided out, and the number is smooth only if 1 remains; for example,
// 4608 = 2^9·9 passes and 4800 = 2^6·3·25 fails. Zero is rejected first because dividing it by 2
// would loop forever.
bool isTwoThreeSmooth (unsigned n)
{
    if (n == 0)
        return false;
    while (n % 2 == 0)
        n /= 2;
    while (n % 3 == 0)
        n /= 3;
    return n == 1;
}
} // namespace

TEST (HalfBinRealFft, MatchesDirectSumsBothWays)
{
    // The sizes include 98 = 2·7², so the direct-sum check is not limited to sizes with only
    // factors 2 and 3.
    for (unsigned N : { 2u, 6u, 8u, 30u, 98u, 4608u, 6144u })
    {
        const unsigned h = N / 2;
        const HalfBinPhases phases (N);
        const auto x = whiteNoise (N, N);

        const auto realParts = whiteNoise (h, N + 1), imaginaryParts = whiteNoise (h, N + 2);
        std::vector<Complex> bins (h);
        for (unsigned k = 0; k < h; ++k)
            bins[k] = { realParts[k], imaginaryParts[k] };

        std::vector<std::complex<double>> expectedBins (h);
        for (unsigned k = 0; k < h; ++k)
            for (unsigned n = 0; n < N; ++n)
            {
                const auto i = phases.index (k, n);
                // The forward reference is the sum of x[n] e^(−iθ) with θ = 2π (k + 1/2) n / N.
                expectedBins[k] += std::complex<double> (x[n] * phases.cosines[i], -x[n] * phases.sines[i]);
            }

        std::vector<double> expectedSamples (N);
        for (unsigned n = 0; n < N; ++n)
            for (unsigned k = 0; k < h; ++k)
            {
                const auto i = phases.index (k, n);
                // The inverse reference treats the h bins as half the spectrum of a real signal,
                // 2·Re Σ X_k e^(iθ), with no 1/N scaling.
                expectedSamples[n] += 2.0 * (bins[k].real() * phases.cosines[i] - bins[k].imag() * phases.sines[i]);
            }

        for (bool vectorised : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "N " << N << (vectorised ? " vector passes" : " scalar passes"));
            HalfBinRealFft fft;
            fft.setVectorisedPassesEnabled (vectorised);
            fft.setSize (N);

            std::vector<Complex> spectrum (h);
            fft.forward (x.data(), spectrum.data());
            double error = 0.0, norm = 0.0;
            for (unsigned k = 0; k < h; ++k)
            {
                error += std::norm (std::complex<double> (spectrum[k]) - expectedBins[k]);
                norm += std::norm (expectedBins[k]);
            }
            // The error is measured relative to the reference energy, so the 1e-5 bound does not
            // depend on N.
            EXPECT_LE (std::sqrt (error / norm), 1e-5) << "forward";

            std::vector<float> samples (N);
            fft.inverse (bins.data(), samples.data());
            error = norm = 0.0;
            for (unsigned n = 0; n < N; ++n)
            {
                error += (samples[n] - expectedSamples[n]) * (samples[n] - expectedSamples[n]);
                norm += expectedSamples[n] * expectedSamples[n];
            }
            EXPECT_LE (std::sqrt (error / norm), 1e-5) << "inverse";
        }
    }
}

TEST (HalfBinRealFft, RoundTripGainsTheSize)
{
    for (unsigned N : { 6u, 4608u, 6144u })
    {
        SCOPED_TRACE (N);
        HalfBinRealFft fft;
        fft.setSize (N);
        const auto x = whiteNoise (N, 2);
        std::vector<Complex> spectrum (N / 2);
        std::vector<float> y (N);
        fft.forward (x.data(), spectrum.data());
        fft.inverse (spectrum.data(), y.data());

        for (unsigned n = 0; n < N; ++n)
            ASSERT_NEAR (y[n] / (float) N, x[n], 1e-5) << "sample " << n;
    }
}

TEST (HalfBinRealFft, WeightedForwardTransformsTheProducts)
{
    const unsigned N = 4608;
    HalfBinRealFft fft;
    fft.setSize (N);
    const auto x = whiteNoise (N, 4), weights = whiteNoise (N, 5);
    std::vector<float> products (N);
    for (unsigned n = 0; n < N; ++n)
        products[n] = x[n] * weights[n];

    std::vector<Complex> weighted (N / 2), plain (N / 2);
    // The three-argument forward multiplies the input by the weights before transforming, so it
    // must match transforming the precomputed products.
    fft.forward (x.data(), weights.data(), weighted.data());
    fft.forward (products.data(), plain.data());
    for (unsigned k = 0; k < N / 2; ++k)
        ASSERT_NEAR (std::abs (weighted[k] - plain[k]), 0.0f, 1e-5f) << "bin " << k;
}

TEST (HalfBinRealFft, CosineAtHalfBinFrequencyLandsInItsBin)
{
    const unsigned N = 6144;
    HalfBinRealFft fft;
    fft.setSize (N);

    for (unsigned k : { 0u, 1u, 700u, N / 2 - 1 })
    {
        SCOPED_TRACE (k);
        std::vector<float> x (N);
        for (unsigned n = 0; n < N; ++n)
            x[n] = (float) std::cos (M_PI * (double) ((2ull * k + 1) * n % (2 * N)) / N);

        std::vector<Complex> spectrum (N / 2);
        fft.forward (x.data(), spectrum.data());
        // The cosine's matching exponential adds up to N/2. The other term cancels because 2k + 1
        // is odd and N is even, so it never wraps to a whole multiple of N.
        EXPECT_NEAR (spectrum[k].real(), N / 2.0f, 0.05f);
        EXPECT_NEAR (spectrum[k].imag(), 0.0f, 0.05f);

        float largestElsewhere = 0.0f;
        for (unsigned b = 0; b < N / 2; ++b)
            if (b != k)
                largestElsewhere = std::max (largestElsewhere, std::abs (spectrum[b]));
        EXPECT_LT (largestElsewhere, 0.05f);
    }
}

TEST (HalfBinRealFft, NextFastSizeExamples)
{
    // 4800 gives 6144 = 2^11·3 although 5184 = 2^6·3^4 lies between them, so these exact pairs pin
    // down the function's own choice rather than the smallest smooth size. The pair (1, 2) makes 2
    // the smallest result.
    const std::vector<std::pair<unsigned, unsigned>> cases { { 4800, 6144 }, { 4410, 4608 }, { 9600, 12288 },
                                                             { 8, 8 },       { 62, 64 },     { 1, 2 } };
    for (const auto& [window, expected] : cases)
        EXPECT_EQ (HalfBinRealFft::nextFastSize (window), expected) << "window " << window;
}

TEST (HalfBinRealFft, NextFastSizeCoversTheWindowWithFactorsTwoAndThree)
{
    // The property is checked exhaustively for every window from 1 to 100,000.
    for (unsigned n = 1; n <= 100000; ++n)
    {
        const auto size = HalfBinRealFft::nextFastSize (n);
        ASSERT_GE (size, n) << "window " << n;
        ASSERT_TRUE (isTwoThreeSmooth (size)) << "window " << n << " gives " << size;
    }
}

TEST (HalfBinRealFft, TransformsDoNotAllocate)
{
    HalfBinRealFft fft;
    // setSize runs before the counter starts, so any allocation it makes is not counted.
    fft.setSize (6144);
    const auto x = whiteNoise (6144, 9);
    std::vector<Complex> spectrum (3072);
    std::vector<float> y (6144);

    AllocationCounter counter;
    fft.forward (x.data(), spectrum.data());
    // The same buffer serves as both the input and the weights.
    fft.forward (x.data(), x.data(), spectrum.data());
    fft.inverse (spectrum.data(), y.data());
    EXPECT_EQ (counter.count(), 0u);
}
