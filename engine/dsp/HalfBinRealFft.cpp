/*
 * Computes a real FFT of N samples whose bins sit half a bin above the usual ones, through a
 * complex FFT of N/2 points. The forward path packs each even/odd pair of samples into one complex
 * value and rotates it, runs the inner `fft`, then splits each bin k with its mirror h - 1 - k
 * into the output; the inverse runs these steps backwards. The AVX2 lanes handle four complex
 * values at a time and return where the scalar loop carries on, so both paths fill every element.
 * `setSize` must run first; `bufferA` and `bufferB` are shared scratch, so one object takes one
 * call at a time.
 */
#include "engine/dsp/HalfBinRealFft.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
 // AVX2 code exists only for x86-64 with GCC or clang; whether it runs is decided by `vectorised`.
 #define KW7_HALF_BIN_HAS_AVX2 1
 #include "engine/dsp/Avx2Region.h"
 #include <immintrin.h>
#else
 #define KW7_HALF_BIN_HAS_AVX2 0
#endif

namespace
{
using Complex = HalfBinRealFft::Complex;

// Plain complex product, written out by hand so the scalar path rounds term by term like the lane
// version.
inline Complex multiply (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// a times the conjugate of b.
inline Complex multiplyConjugate (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

// Splits the FFT of the packed even/odd samples into the bins k and h - 1 - k.
inline void splitBins (const Complex* B, const Complex* quarterTwiddles, Complex* X, std::size_t h, std::size_t k) noexcept
{
    const std::size_t c = h - 1 - k;
    const auto mirrored = std::conj (B[c]);
    const auto odd = (B[k] + mirrored) * 0.5f;
    const auto even = (B[k] - mirrored) * 0.5f;
    // The quarter twiddle is -i·e^{iφ} with φ = -2π(k + 0.5)/N, so it removes the odd half's extra
    // half-sample delay and the half-bin shift together.
    const auto e = multiply (even, quarterTwiddles[k]);
    X[k] = odd + e;
    X[c] = std::conj (odd - e);
}

// The inverse of splitBins (times 2).
inline void joinBins (const Complex* X, const Complex* quarterTwiddles, Complex* A, std::size_t h, std::size_t k) noexcept
{
    const std::size_t c = h - 1 - k;
    const auto mirrored = std::conj (X[c]);
    const auto odd = X[k] + mirrored;
    // Conjugate twiddle: undoes the multiply in splitBins.
    const auto even = multiplyConjugate (X[k] - mirrored, quarterTwiddles[k]);
    A[k] = odd + even;
    A[c] = std::conj (odd - even);
}
} // namespace

#if KW7_HALF_BIN_HAS_AVX2
// Four complex values per register, as in MixedRadixFft; chosen at run time.
KW7_BEGIN_AVX2_REGION
namespace
{
namespace lanes
{
inline __m256 load (const Complex* p) noexcept { return _mm256_loadu_ps (reinterpret_cast<const float*> (p)); }
inline void store (Complex* p, __m256 v) noexcept { _mm256_storeu_ps (reinterpret_cast<float*> (p), v); }

inline __m256 multiply (__m256 x, __m256 t) noexcept
{
    // Permute 0xb1 swaps real and imaginary within each pair. movehdup repeats t's imaginary part
    // and moveldup its real part, and fmaddsub subtracts in even lanes and adds in odd ones:
    // (xr·tr - xi·ti, xi·tr + xr·ti).
    const auto crossed = _mm256_mul_ps (_mm256_permute_ps (x, 0xb1), _mm256_movehdup_ps (t));
    return _mm256_fmaddsub_ps (x, _mm256_moveldup_ps (t), crossed);
}

inline __m256 multiplyConjugate (__m256 x, __m256 t) noexcept
{
    const auto crossed = _mm256_mul_ps (_mm256_permute_ps (x, 0xb1), _mm256_movehdup_ps (t));
    return _mm256_fmsubadd_ps (x, _mm256_moveldup_ps (t), crossed);
}

inline __m256 conjugate (__m256 x) noexcept
{
    // Flips the sign bit of the upper float of each 64-bit pair, which is the imaginary part.
    return _mm256_xor_ps (x, _mm256_castsi256_ps (_mm256_set1_epi64x (INT64_C (0x8000000000000000))));
}

inline __m256 reverse (__m256 x) noexcept
{
    // Reverses the order of the four complex values, each moved as one 64-bit unit.
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (x), 0x1b));
}

template <bool isWeighted>
std::size_t rotateIn (const float* x, const float* weights, const Complex* rotations, Complex* A, std::size_t h) noexcept
{
    std::size_t m = 0;
    for (; m + 4 <= h; m += 4)
    {
        // Eight floats are four even/odd pairs already laid out as four complex values, so packing
        // costs no shuffle.
        auto z = _mm256_loadu_ps (x + 2 * m);
        if constexpr (isWeighted)
            z = _mm256_mul_ps (z, _mm256_loadu_ps (weights + 2 * m));
        store (A + m, multiply (z, load (rotations + m)));
    }
    return m;
}

std::size_t rotateOut (const Complex* B, const Complex* rotations, float* y, std::size_t h) noexcept
{
    std::size_t m = 0;
    for (; m + 4 <= h; m += 4)
        _mm256_storeu_ps (y + 2 * m, multiplyConjugate (load (B + m), load (rotations + m)));
    return m;
}

// Pairs (k, h - 1 - k) for k = 0 .. 4j - 1, four at a time; returns the first k left.
std::size_t splitBins (const Complex* B, const Complex* quarterTwiddles, Complex* X, std::size_t h, std::size_t pairs) noexcept
{
    const auto half = _mm256_set1_ps (0.5f);
    std::size_t k = 0;
    for (; k + 4 <= pairs; k += 4)
    {
        // Reads the four mirrors c..c+3 and reverses them, so lane j holds bin h - 1 - k - j; the
        // results are reversed back before they are stored.
        const std::size_t c = h - 4 - k;
        const auto low = load (B + k);
        const auto mirrored = conjugate (reverse (load (B + c)));
        const auto odd = _mm256_mul_ps (_mm256_add_ps (low, mirrored), half);
        const auto even = _mm256_mul_ps (_mm256_sub_ps (low, mirrored), half);
        const auto e = multiply (even, load (quarterTwiddles + k));
        store (X + k, _mm256_add_ps (odd, e));
        store (X + c, reverse (conjugate (_mm256_sub_ps (odd, e))));
    }
    return k;
}

std::size_t joinBins (const Complex* X, const Complex* quarterTwiddles, Complex* A, std::size_t h, std::size_t pairs) noexcept
{
    std::size_t k = 0;
    for (; k + 4 <= pairs; k += 4)
    {
        const std::size_t c = h - 4 - k;
        const auto low = load (X + k);
        const auto mirrored = conjugate (reverse (load (X + c)));
        const auto odd = _mm256_add_ps (low, mirrored);
        const auto even = multiplyConjugate (_mm256_sub_ps (low, mirrored), load (quarterTwiddles + k));
        store (A + k, _mm256_add_ps (odd, even));
        store (A + c, reverse (conjugate (_mm256_sub_ps (odd, even))));
    }
    return k;
}
} // namespace lanes
} // namespace
KW7_END_AVX2_REGION
#endif

//==============================================================================
void HalfBinRealFft::setSize (unsigned N)
{
    size = N;
    const unsigned h = N / 2;
    bufferA.assign (h, Complex {});
    bufferB.assign (h, Complex {});

    // Phases in double precision, rounded to float, then single-precision sine and cosine.
    constexpr double twoPi = 6.283185307179586476925286766559;
    quarterTwiddles.resize (N / 4 + 1);
    for (unsigned i = 0; i < quarterTwiddles.size(); ++i)
    {
        // One entry per split index k up to h/2: for N = 16, h = 8, pairs = 5, and 16/4 + 1 = 5
        // entries.
        const auto phase = (float) (-twoPi * (i + 0.5) / N);
        quarterTwiddles[i] = { std::sin (phase), -std::cos (phase) };
    }

    rotations.resize (h);
    for (unsigned i = 0; i < h; ++i)
    {
        // Multiplying sample pair m by e^{-2πi m/N} delays sample 2m by half a bin's phase, which
        // moves every bin up by half a bin.
        const auto phase = (float) (-twoPi * i / N);
        rotations[i] = { std::cos (phase), std::sin (phase) };
    }

    fft.setSize (h);
    // The packing and splitting steps take the same vectorised switch as the inner transform's
    // passes.
    vectorised = fft.areVectorisedPassesEnabled();
}

void HalfBinRealFft::setVectorisedPassesEnabled (bool shouldBeEnabled) noexcept
{
    fft.setVectorisedPassesEnabled (shouldBeEnabled);
    vectorised = fft.areVectorisedPassesEnabled();
}

void HalfBinRealFft::forward (const float* x, Complex* X) noexcept
{
    forwardImpl<false> (x, nullptr, X);
}

void HalfBinRealFft::forward (const float* x, const float* weights, Complex* X) noexcept
{
    forwardImpl<true> (x, weights, X);
}

template <bool isWeighted>
void HalfBinRealFft::forwardImpl (const float* x, const float* weights, Complex* X) noexcept
{
    const std::size_t h = size / 2;
    if (h == 0)
        return;

    Complex* A = bufferA.data();
    Complex* B = bufferB.data();
    // Pairs reach the middle bin, so k and h - 1 - k between them cover all h bins.
    const std::size_t pairs = h / 2 + 1;

    // Even samples as real parts, odd samples as imaginary parts.
    std::size_t m = 0;
#if KW7_HALF_BIN_HAS_AVX2
    if (vectorised)
        m = lanes::rotateIn<isWeighted> (x, weights, rotations.data(), A, h);
#endif
    for (; m < h; ++m)
    {
        Complex z (x[2 * m], x[2 * m + 1]);
        if constexpr (isWeighted)
            z = { z.real() * weights[2 * m], z.imag() * weights[2 * m + 1] };
        A[m] = multiply (z, rotations[m]);
    }

    // A is rotated input, B the inner spectrum; splitting reads only B, so X may not be B.
    fft.forward (A, B);

    std::size_t k = 0;
#if KW7_HALF_BIN_HAS_AVX2
    if (vectorised)
        k = lanes::splitBins (B, quarterTwiddles.data(), X, h, pairs);
#endif
    for (; k < pairs; ++k)
        splitBins (B, quarterTwiddles.data(), X, h, k);
}

void HalfBinRealFft::inverse (const Complex* X, float* y) noexcept
{
    const std::size_t h = size / 2;
    if (h == 0)
        return;

    Complex* A = bufferA.data();
    Complex* B = bufferB.data();
    const std::size_t pairs = h / 2 + 1;

    std::size_t k = 0;
#if KW7_HALF_BIN_HAS_AVX2
    if (vectorised)
        k = lanes::joinBins (X, quarterTwiddles.data(), A, h, pairs);
#endif
    for (; k < pairs; ++k)
        joinBins (X, quarterTwiddles.data(), A, h, k);

    // joinBins output is twice the packed spectrum; any overall scale is whatever the inner
    // inverse applies.
    fft.inverse (A, B);

    std::size_t m = 0;
#if KW7_HALF_BIN_HAS_AVX2
    if (vectorised)
        m = lanes::rotateOut (B, rotations.data(), y, h);
#endif
    for (; m < h; ++m)
    {
        const auto v = multiplyConjugate (B[m], rotations[m]);
        y[2 * m] = v.real();
        y[2 * m + 1] = v.imag();
    }
}

unsigned HalfBinRealFft::nextFastSize (unsigned n) noexcept
{
    // Values below 32 whose only factors are 2 and 3.
    constexpr bool fast[32] = { true,  true,  true,  true,  true,  false, true,  false, true,  true,  false,
                                false, true,  false, false, false, true,  false, true,  false, false, false,
                                false, false, true,  false, false, false, false, false, false, false };

    // Halving with rounding up keeps 2·p·m at least n at every step.
    unsigned m = (n + 1) / 2;
    unsigned p = 1;
    while (m >= 32)
    {
        // Each step takes ceil(m/2) and doubles p, so p·m never drops. For n = 200: m = 100, then
        // 50 with p = 2, then 25 with p = 4, and the result is 8·m, which is at least 200.
        m = (m - 1) / 2 + 1;
        p *= 2;
    }
    // Climbs to the next m the table marks fast; the loop also stops at 32.
    while (m < 32 && ! fast[m])
        ++m;
    return 2 * p * m;
}
