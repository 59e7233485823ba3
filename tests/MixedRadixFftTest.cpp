/*
 * Checks a mixed-radix FFT against a direct transform summed in double precision from tables of
 * cosines and sines. The tests cover many sizes and both directions, with the vector passes on and
 * off. Inputs are seeded white noise, so every run sees the same signals. The error is a relative
 * norm over a chosen set of bins: all bins for small sizes, and 50 sampled bins for the large
 * split plans. Further tests check that forward then inverse scales by n, that the planned factors
 * and pass kinds come out in execution order, that resizing replans, and that a transform does not
 * allocate.
 */
#include "engine/dsp/MixedRadixFft.h"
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

// Pairs 2n noise values into n complex samples, even index real and odd index imaginary; for n =
// 3, parts[0..5] become three samples.
std::vector<Complex> randomSignal (unsigned n, unsigned seed)
{
    const auto parts = whiteNoise (2 * n, seed);
    std::vector<Complex> signal (n);
    for (unsigned i = 0; i < n; ++i)
        signal[i] = { parts[2 * i], parts[2 * i + 1] };
    return signal;
}

// Bins of the transform summed directly in double precision.
struct DirectDft
{
    // Table entry i holds cos and sin of 2πi/n. Every exponent is reduced mod n before lookup, so
    // n entries serve every bin.
    explicit DirectDft (unsigned n) : cosines (n), sines (n)
    {
        for (unsigned i = 0; i < n; ++i)
        {
            const double phase = 2.0 * M_PI * i / n;
            cosines[i] = std::cos (phase);
            sines[i] = std::sin (phase);
        }
    }

    // Sums x[m]·e^(∓2πimk/n) with no scaling: the sign is -1 forward and +1 inverse. The product
    // m·k is taken in 64 bits, so it cannot wrap before the modulo.
    std::complex<double> bin (const std::vector<Complex>& input, unsigned k, bool inverse) const
    {
        const double sign = inverse ? 1.0 : -1.0;
        const auto n = (unsigned long long) input.size();
        double re = 0.0, im = 0.0;
        for (unsigned long long m = 0; m < n; ++m)
        {
            const auto index = (std::size_t) ((m * k) % n);
            const double c = cosines[index], s = sign * sines[index];
            // The complex product (re + i·im)(c + i·s), with s already carrying the direction's
            // sign.
            re += input[m].real() * c - input[m].imag() * s;
            im += input[m].real() * s + input[m].imag() * c;
        }
        return { re, im };
    }

    std::vector<double> cosines, sines;
};

// ||actual - expected|| / ||expected|| over the given bins.
double relativeError (const std::vector<Complex>& actual, const std::vector<std::complex<double>>& expected,
                      const std::vector<unsigned>& bins)
{
    // actual is indexed by bin number while expected is indexed by position in bins, so expected
    // must list its values in the same order as bins.
    double error = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < bins.size(); ++i)
    {
        const auto difference = std::complex<double> (actual[bins[i]]) - expected[i];
        error += std::norm (difference);
        norm += std::norm (expected[i]);
    }
    return std::sqrt (error / norm);
}

// Transforms on the vector passes and on the portable ones; compares the given bins.
void expectBinsMatch (const std::vector<Complex>& input, bool inverse, const std::vector<unsigned>& bins,
                      const std::vector<std::complex<double>>& expected)
{
    const auto n = (unsigned) input.size();
    // A fresh transform for each path, so both the vector and the portable passes must separately
    // meet the 1e-5 bound.
    for (bool vectorised : { true, false })
    {
        SCOPED_TRACE (testing::Message() << "n " << n << (inverse ? " inverse" : " forward")
                                         << (vectorised ? " vector passes" : " scalar passes"));
        MixedRadixFft fft;
        fft.setVectorisedPassesEnabled (vectorised);
        fft.setSize (n);

        std::vector<Complex> output (n);
        if (inverse)
            fft.inverse (input.data(), output.data());
        else
            fft.forward (input.data(), output.data());

        EXPECT_LE (relativeError (output, expected, bins), 1e-5);
    }
}

std::vector<unsigned> allBins (unsigned n)
{
    std::vector<unsigned> bins (n);
    for (unsigned k = 0; k < n; ++k)
        bins[k] = k;
    return bins;
}

std::vector<FftStepKind> kindsOf (const MixedRadixFft& fft)
{
    std::vector<FftStepKind> kinds;
    for (const auto& step : fft.getPlan())
        kinds.push_back (step.kind);
    return kinds;
}
} // namespace

// Sizes with factors 2, 3, 4 and others, and the time-stretcher's sizes; both directions,
// on the vector passes and on the portable ones.
TEST (MixedRadixFft, MatchesDirectDftForwardAndInverse)
{
    // Sizes include a trivial 1, the primes 3 and 5, 49 = 7², 162 = 2·3⁴, 2304 = 2⁸·9 and 3072 =
    // 2¹⁰·3. Each uses its own size as the noise seed.
    for (unsigned n : { 1u, 2u, 3u, 4u, 5u, 24u, 30u, 32u, 49u, 64u, 162u, 2304u, 3072u, 6144u, 12288u })
    {
        const auto input = randomSignal (n, n);
        const DirectDft direct (n);
        const auto bins = allBins (n);

        // The inverse transform's bin k is the forward transform's bin n - k.
        std::vector<std::complex<double>> forwardBins;
        for (auto k : bins)
            forwardBins.push_back (direct.bin (input, k, false));

        for (bool inverse : { false, true })
        {
            std::vector<std::complex<double>> expected;
            // Takes forward bin (n - k) % n for inverse bin k; for n = 5 that maps k = 0 to 0 and
            // k = 1 to 4.
            for (auto k : bins)
                expected.push_back (forwardBins[inverse ? (n - k) % n : k]);

            expectBinsMatch (input, inverse, bins, expected);
        }
    }
}

// Sizes whose outer sub-transforms exceed the cache limit are planned as separate
// branches; checked at sampled bins against a direct sum.
TEST (MixedRadixFft, SplitPlansMatchDirectSumAtSampledBins)
{
    // 36864 = 2¹²·9, 65536 = 2¹⁶ and 40960 = 2¹³·5; a full direct sum would cost n² operations, so
    // only sampled bins are compared.
    for (unsigned n : { 36864u, 65536u, 40960u })
    {
        const auto input = randomSignal (n, 7);
        const DirectDft direct (n);
        std::vector<unsigned> bins;
        std::mt19937 generator (n);
        // 48 bins from a generator seeded with n, plus both ends of the spectrum; a repeated bin
        // only counts twice in the norm.
        for (int i = 0; i < 48; ++i)
            bins.push_back ((unsigned) (generator() % n));
        bins.push_back (0);
        bins.push_back (n - 1);

        for (bool inverse : { false, true })
        {
            std::vector<std::complex<double>> expected;
            for (auto k : bins)
                expected.push_back (direct.bin (input, k, inverse));

            expectBinsMatch (input, inverse, bins, expected);
        }
    }
}

// Neither direction scales, so a round trip returns n times the input; dividing by n and taking
// the worst sample error checks both passes together.
TEST (MixedRadixFft, ForwardThenInverseGainsTheSize)
{
    for (unsigned n : { 1u, 6u, 49u, 3072u, 36864u })
    {
        SCOPED_TRACE (n);
        const auto input = randomSignal (n, 3);
        MixedRadixFft fft;
        fft.setSize (n);
        std::vector<Complex> spectrum (n), output (n);
        fft.forward (input.data(), spectrum.data());
        fft.inverse (spectrum.data(), output.data());

        double worst = 0.0;
        for (unsigned i = 0; i < n; ++i)
            worst = std::max (worst, (double) std::abs (output[i] / (float) n - input[i]));
        EXPECT_LE (worst, 1e-5);
    }
}

TEST (MixedRadixFft, PlansFactorsAndPassesInExecutionOrder)
{
    using K = FftStepKind;
    struct Case
    {
        unsigned n;
        std::vector<unsigned> factors;
        std::vector<FftStepKind> passes;
    };

    // Factors are listed smallest first, and passes in the order they run. For 3072 = 2¹⁰·3, one
    // radix-3 pass comes first, then five radix-4 passes cover 4⁵ = 1024. For 30, the factor 5
    // gets a generic pass. Size 1 plans nothing.
    const std::vector<Case> cases {
        { 3072, { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3 }, { K::Radix3, K::Radix4, K::Radix4, K::Radix4, K::Radix4, K::Radix4 } },
        { 24, { 2, 2, 2, 3 }, { K::Radix3, K::Radix2, K::Radix4 } },
        { 30, { 2, 3, 5 }, { K::Generic, K::Radix3, K::Radix2 } },
        { 49, { 7, 7 }, { K::Generic, K::Generic } },
        { 1, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.n);
        MixedRadixFft fft;
        fft.setSize (c.n);
        EXPECT_EQ (fft.getFactors(), c.factors);
        EXPECT_EQ (kindsOf (fft), c.passes);
    }
}

// Shrinking from 3072 to 30 must rebuild the plan and its tables; the forward result is then
// checked at every bin.
TEST (MixedRadixFft, ResizingReplansAndKeepsWorking)
{
    MixedRadixFft fft;
    fft.setSize (3072);
    fft.setSize (30);
    EXPECT_EQ (fft.getSize(), 30u);

    const auto input = randomSignal (30, 11);
    const DirectDft direct (30);
    std::vector<std::complex<double>> expected;
    for (unsigned k = 0; k < 30; ++k)
        expected.push_back (direct.bin (input, k, false));

    std::vector<Complex> output (30);
    fft.forward (input.data(), output.data());
    EXPECT_LE (relativeError (output, expected, allBins (30)), 1e-5);
}

TEST (MixedRadixFft, TransformsDoNotAllocate)
{
    for (unsigned n : { 3072u, 30u, 36864u })
    {
        SCOPED_TRACE (n);
        MixedRadixFft fft;
        fft.setSize (n);
        const auto input = randomSignal (n, 5);
        std::vector<Complex> output (n);

        // The counter opens after setSize, so only the forward and inverse transforms themselves
        // must not allocate; planning may.
        AllocationCounter counter;
        fft.forward (input.data(), output.data());
        fft.inverse (input.data(), output.data());
        EXPECT_EQ (counter.count(), 0u);
    }
}
