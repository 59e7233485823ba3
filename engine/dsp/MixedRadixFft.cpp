/*
 * Computes an unscaled complex FFT of any length n by mixed-radix decimation in time. setSize
 * factors n into primes in ascending order and merges each adjacent pair of 2s into one radix-4
 * step. It then builds a plan ordered from the stride-1 pass outwards, a twiddle table per
 * distinct step, a digit-reversal permutation, and four-lane copies of the twiddles. forward and
 * inverse copy the input through the permutation into output and run every step in place there;
 * the inverse uses conjugated twiddles. On processors with AVX2 and FMA, vector passes run
 * instead: they fold the permuted copy into the first passes and run the small passes in
 * cache-sized blocks. Prime factors above 3 use a direct DFT in a member scratch buffer, so one
 * object must run only one transform at a time.
 */
#include "engine/dsp/MixedRadixFft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
 // The vector passes need GCC-style builtins and x86-64 intrinsics; when this flag is 0, every
 // transform takes the scalar passes.
 #define KW7_FFT_HAS_AVX2_PASSES 1
 #include "engine/dsp/Avx2Region.h"
 #include <immintrin.h>
#else
 #define KW7_FFT_HAS_AVX2_PASSES 0
#endif

namespace
{
using Complex = MixedRadixFft::Complex;
using PermutationPair = std::pair<unsigned, unsigned>;

constexpr double twoPi = 6.283185307179586476925286766559;
// These are the cosine and sine of 2π/3, the rotation between the outputs of a radix-3 butterfly;
// each butterfly chooses the sign of the sine from the direction.
constexpr float radix3Cos = -0.5f;
constexpr float radix3Sin = 0.8660254f;

// std::complex<float>'s operator* goes through a library call that handles infinities
// unless the whole program is built for fast maths; the passes spell the products out.
inline Complex multiply (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// Returns a × conj(b), so the inverse can reuse the forward twiddle table e^(-2πi…) for the
// opposite direction.
inline Complex multiplyConjugate (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

template <bool isInverse>
inline Complex applyTwiddle (Complex x, Complex t) noexcept
{
    return isInverse ? multiplyConjugate (x, t) : multiply (x, t);
}

// Multiplying by i swaps the parts and negates the new real part: i(a + bi) = -b + ai.
inline Complex timesI (Complex a) noexcept { return { -a.imag(), a.real() }; }

// The residue whose twiddle applies at a butterfly position: positions 1 and 2 of a
// radix-4 butterfly hold the residues 2 and 1, because the permutation was built from two
// separate factors of 2.
template <int factor>
constexpr int residueAt (int position) noexcept
{
    return factor == 4 && (position == 1 || position == 2) ? 3 - position : position;
}

// t[0] belongs to d[0] and is exactly 1 in every table planLevel builds, so only t[1] is applied.
template <bool isInverse>
inline void radix2 (Complex* d, std::size_t s, const Complex* t) noexcept
{
    const auto a = d[0];
    const auto b = applyTwiddle<isInverse> (d[s], t[1]);
    d[0] = a + b;
    d[s] = a - b;
}

template <bool isInverse>
inline void radix3 (Complex* d, std::size_t s, const Complex* t) noexcept
{
    // The forward butterfly uses e^(-2πi/3) = -1/2 - i√3/2, so its sine term is negative; the
    // inverse flips that sign.
    constexpr float sn = isInverse ? radix3Sin : -radix3Sin;
    const auto a = d[0];
    const auto b = applyTwiddle<isInverse> (d[s], t[1]);
    const auto c = applyTwiddle<isInverse> (d[2 * s], t[2]);
    // With w the cube root of unity, b·w + c·w² = -(b + c)/2 + i·sn·(b - c). r is the part shared
    // by the two non-zero outputs and im is the part they take with opposite signs.
    const auto r = a + (b + c) * radix3Cos;
    const auto im = timesI ((b - c) * sn);
    d[0] = a + b + c;
    d[s] = r + im;
    d[2 * s] = r - im;
}

// Positions 1 and 2 of a radix-4 butterfly hold the residues 2 and 1, because the
// permutation was built from two separate factors of 2.
template <bool isInverse>
inline void radix4 (Complex* d, std::size_t s, const Complex* t) noexcept
{
    // a and c (residues 0 and 2) form one inner radix-2 pair and b and e (residues 1 and 3) the
    // other. The ±i rotation then joins the two pairs, and its sign follows the direction.
    const auto a = d[0];
    const auto c = applyTwiddle<isInverse> (d[s], t[2]);
    const auto b = applyTwiddle<isInverse> (d[2 * s], t[1]);
    const auto e = applyTwiddle<isInverse> (d[3 * s], t[3]);
    const auto sumAC = a + c, differenceAC = a - c;
    const auto sumBD = b + e, rotatedBD = timesI (b - e);
    d[0] = sumAC + sumBD;
    d[2 * s] = sumAC - sumBD;
    d[s] = isInverse ? differenceAC + rotatedBD : differenceAC - rotatedBD;
    d[3 * s] = isInverse ? differenceAC - rotatedBD : differenceAC + rotatedBD;
}

// Covers one step: outerRepeats groups of factor × innerRepeats values from step.start, each
// holding innerRepeats butterflies whose inputs lie innerRepeats apart. Butterfly j uses the
// twiddles from j × factor. Example: factor 4 with innerRepeats 3 gives groups of 12, and
// butterfly j reads offsets j, j + 3, j + 6 and j + 9.
template <bool isInverse, typename Butterfly>
inline void runButterflies (const FftStep& step, Complex* data, const Complex* stepTwiddles, Butterfly&& fly) noexcept
{
    const std::size_t stride = step.innerRepeats;
    const std::size_t groupLength = stride * step.factor;
    Complex* group = data + step.start;

    for (unsigned outer = 0; outer < step.outerRepeats; ++outer, group += groupLength)
        for (std::size_t j = 0; j < stride; ++j)
            fly (group + j, stride, stepTwiddles + j * step.factor);
}

#if KW7_FFT_HAS_AVX2_PASSES
// The check runs once and is cached in a function-local static, so later calls from the
// constructor and setVectorisedPassesEnabled only read it.
bool processorHasAvx2() noexcept
{
    static const bool supported = []
    {
        __builtin_cpu_init(); // may run before the library's own initialisation
        // FMA is required as well because the vector twiddle product uses fused multiply-add and
        // multiply-subtract.
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();
    return supported;
}
#else
bool processorHasAvx2() noexcept { return false; }
#endif

} // namespace

#if KW7_FFT_HAS_AVX2_PASSES
// The vector passes hold four complex values per register (interleaved re, im) and run
// four butterflies side by side: consecutive butterflies of a pass where the stride is a
// multiple of four, otherwise the same butterfly of four consecutive groups. Only these
// functions use AVX2 and FMA; the rest of the program keeps the baseline instruction set
// and the passes are chosen at run time.
KW7_BEGIN_AVX2_REGION
namespace
{
namespace lanes
{
// Swaps the real and imaginary float of each of the four complex values.
inline __m256 swapPairs (__m256 x) noexcept { return _mm256_permute_ps (x, 0xb1); }

// Sets only the sign bit of the lower float of each 64-bit pair, which is the real part; XOR with
// this mask negates the real parts alone.
inline __m256 realSignMask() noexcept { return _mm256_castsi256_ps (_mm256_set1_epi64x (INT64_C (0x80000000))); }

// i × (a + bi) = -b + ai
inline __m256 timesI (__m256 x) noexcept { return _mm256_xor_ps (swapPairs (x), realSignMask()); }

// re holds each twiddle's real part in both floats of its complex value, and im holds its
// imaginary part the same way. crossed is (x.im·t.im, x.re·t.im). fmaddsub subtracts it in the
// real floats and adds it in the imaginary ones, giving x·t; fmsubadd does the opposite and gives
// x·conj(t).
template <bool isInverse>
inline __m256 applyTwiddle (__m256 x, __m256 re, __m256 im) noexcept
{
    const auto crossed = _mm256_mul_ps (swapPairs (x), im);
    return isInverse ? _mm256_fmsubadd_ps (x, re, crossed) : _mm256_fmaddsub_ps (x, re, crossed);
}

// t points at a 16-float block: eight duplicated real parts, then eight duplicated imaginary
// parts, one pair per lane. The aligned loads need t on a 32-byte boundary.
template <bool isInverse>
inline __m256 applyLaneTwiddle (__m256 x, const float* t) noexcept
{
    return applyTwiddle<isInverse> (x, _mm256_load_ps (t), _mm256_load_ps (t + 8));
}

inline __m256 load (const Complex* p) noexcept { return _mm256_loadu_ps (reinterpret_cast<const float*> (p)); }
inline void store (Complex* p, __m256 v) noexcept { _mm256_storeu_ps (reinterpret_cast<float*> (p), v); }

// Puts *a in the low 64 bits and *b in the high 64 bits of one 128-bit register.
inline __m128 loadPair (const Complex* a, const Complex* b) noexcept
{
    const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (a));
    return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (b));
}

// Fills the four lanes, in order, from four unrelated addresses.
inline __m256 gather (const Complex* a, const Complex* b, const Complex* c, const Complex* d) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (loadPair (a, b)), loadPair (c, d), 1);
}

inline __m256 gather (const Complex* p, std::size_t stride) noexcept
{
    return gather (p, p + stride, p + 2 * stride, p + 3 * stride);
}

// Reverses gather for a fixed stride: lane k is written to p + k × stride.
inline void scatter (Complex* p, std::size_t stride, __m256 v) noexcept
{
    const auto low = _mm256_castps256_ps128 (v);
    const auto high = _mm256_extractf128_ps (v, 1);
    _mm_storel_pi (reinterpret_cast<__m64*> (p), low);
    _mm_storeh_pi (reinterpret_cast<__m64*> (p + stride), low);
    _mm_storel_pi (reinterpret_cast<__m64*> (p + 2 * stride), high);
    _mm_storeh_pi (reinterpret_cast<__m64*> (p + 3 * stride), high);
}

// Butterflies on already twiddled values; the same formulas as the scalar passes.
template <bool isInverse, int factor>
inline void butterfly (__m256* v) noexcept
{
    // Each lane is a separate butterfly, so the lanes may hold consecutive j or consecutive groups
    // alike. Callers must already have twiddled v[1] onwards.
    if constexpr (factor == 2)
    {
        const auto a = v[0];
        v[0] = _mm256_add_ps (a, v[1]);
        v[1] = _mm256_sub_ps (a, v[1]);
    }
    else if constexpr (factor == 3)
    {
        const auto sum = _mm256_add_ps (v[1], v[2]);
        // r = v[0] - (v[1] + v[2]) / 2, computed as a single fused multiply-add.
        const auto r = _mm256_fmadd_ps (sum, _mm256_set1_ps (radix3Cos), v[0]);
        const auto m = _mm256_mul_ps (_mm256_sub_ps (v[1], v[2]), _mm256_set1_ps (isInverse ? radix3Sin : -radix3Sin));
        const auto im = timesI (m);
        v[0] = _mm256_add_ps (v[0], sum);
        v[1] = _mm256_add_ps (r, im);
        v[2] = _mm256_sub_ps (r, im);
    }
    else
    {
        // v[1] holds residue 2, v[2] residue 1.
        const auto sumAC = _mm256_add_ps (v[0], v[1]);
        const auto differenceAC = _mm256_sub_ps (v[0], v[1]);
        const auto sumBD = _mm256_add_ps (v[2], v[3]);
        const auto rotatedBD = timesI (_mm256_sub_ps (v[2], v[3]));
        v[0] = _mm256_add_ps (sumAC, sumBD);
        v[2] = _mm256_sub_ps (sumAC, sumBD);
        v[1] = isInverse ? _mm256_add_ps (differenceAC, rotatedBD) : _mm256_sub_ps (differenceAC, rotatedBD);
        v[3] = isInverse ? _mm256_sub_ps (differenceAC, rotatedBD) : _mm256_add_ps (differenceAC, rotatedBD);
    }
}

// Handles butterflies that do not fill four lanes with the same scalar routines the scalar passes
// use.
template <bool isInverse, int factor>
inline void scalarButterfly (Complex* d, std::size_t s, const Complex* t) noexcept
{
    if constexpr (factor == 2)
        radix2<isInverse> (d, s, t);
    else if constexpr (factor == 3)
        radix3<isInverse> (d, s, t);
    else
        radix4<isInverse> (d, s, t);
}

// Butterflies j = 0 .. jEnd - 1 (jEnd a multiple of 4) of every group, four at a time.
template <bool isInverse, int factor>
void contiguousPass (Complex* data, std::size_t stride, std::size_t outerRepeats, std::size_t jEnd, const float* laneTwiddles) noexcept
{
    // Each run of four butterflies has factor - 1 residues of 16 floats each, for example 48
    // floats for radix 4. buildLaneTwiddles writes them with this same stride.
    constexpr std::size_t twiddleBlock = (factor - 1) * 16;
    const std::size_t groupLength = stride * factor;

    for (std::size_t outer = 0; outer < outerRepeats; ++outer)
    {
        // t restarts for every group, because each group of a step uses the same twiddles for the
        // same j.
        Complex* group = data + outer * groupLength;
        const float* t = laneTwiddles;

        for (std::size_t j = 0; j < jEnd; j += 4, t += twiddleBlock)
        {
            Complex* p = group + j;
            __m256 v[factor];
            v[0] = load (p);
            #pragma GCC unroll 4
            for (int f = 1; f < factor; ++f)
            {
                // Position f takes its residue's block. For radix 4, position 1 uses residue 2's
                // block at t + 16 and position 2 uses residue 1's block at t.
                v[f] = applyLaneTwiddle<isInverse> (load (p + f * stride), t + (residueAt<factor> (f) - 1) * 16);
            }
            butterfly<isInverse, factor> (v);
            #pragma GCC unroll 4
            for (int f = 0; f < factor; ++f)
                store (p + f * stride, v[f]);
        }
    }
}

// Butterflies j = jBegin .. stride - 1, each run for four consecutive groups at a time.
template <bool isInverse, int factor>
void groupedPass (Complex* data, std::size_t stride, std::size_t outerRepeats, std::size_t jBegin, const Complex* stepTwiddles) noexcept
{
    const std::size_t groupLength = stride * factor;

    // Handles the j that do not fill a run of four: all of them when the stride is below 4,
    // otherwise the last stride % 4. Here the four lanes are four groups instead, so each
    // residue's single twiddle is broadcast to every lane.
    for (std::size_t j = jBegin; j < stride; ++j)
    {
        const Complex* t = stepTwiddles + j * factor;
        __m256 re[factor], im[factor];
        #pragma GCC unroll 4
        for (int f = 1; f < factor; ++f)
        {
            re[f] = _mm256_set1_ps (t[residueAt<factor> (f)].real());
            im[f] = _mm256_set1_ps (t[residueAt<factor> (f)].imag());
        }

        std::size_t outer = 0;
        for (; outer + 4 <= outerRepeats; outer += 4)
        {
            Complex* p = data + outer * groupLength + j;
            __m256 v[factor];
            // Consecutive groups lie groupLength apart, so lane k holds butterfly j of group outer
            // + k.
            v[0] = gather (p, groupLength);
            #pragma GCC unroll 4
            for (int f = 1; f < factor; ++f)
            {
                v[f] = gather (p + f * stride, groupLength);
                if (j != 0) // the first butterfly's twiddles are exactly 1
                    v[f] = applyTwiddle<isInverse> (v[f], re[f], im[f]);
            }
            butterfly<isInverse, factor> (v);
            #pragma GCC unroll 4
            for (int f = 0; f < factor; ++f)
                scatter (p + f * stride, groupLength, v[f]);
        }

        // The last outerRepeats % 4 groups run one at a time through the scalar butterfly.
        for (; outer < outerRepeats; ++outer)
            scalarButterfly<isInverse, factor> (data + outer * groupLength + j, stride, t);
    }
}

template <bool isInverse, int factor>
void runPass (const FftStep& step, Complex* data, const Complex* stepTwiddles, const float* laneTwiddles) noexcept
{
    const std::size_t stride = step.innerRepeats;
    // Lane twiddles exist only when stride is 4 or more, and then the largest multiple of four not
    // above stride goes to contiguousPass. Example: stride 6 gives jEnd 4, so j = 0..3 run
    // contiguously and j = 4 and 5 run grouped. Stride 1 or 2 gives jEnd 0, so everything runs
    // grouped.
    const std::size_t jEnd = laneTwiddles != nullptr ? stride / 4 * 4 : 0;
    Complex* start = data + step.start;

    if (jEnd > 0)
        contiguousPass<isInverse, factor> (start, stride, step.outerRepeats, jEnd, laneTwiddles);
    if (jEnd < stride)
        groupedPass<isInverse, factor> (start, stride, step.outerRepeats, jEnd, stepTwiddles);
}

// Transposes a 4×4 block, moving each complex value as one double. unpacklo/unpackhi pair elements
// of the same group within each 128-bit half. permute2f128 with 0x20 joins the low halves (groups
// 0 and 1), and with 0x31 the high halves (groups 2 and 3), so group g lands at out + 4g.
inline void storeTransposed (Complex* out, const __m256* v) noexcept
{
    // v[k] holds element k of four consecutive groups of four; write the groups.
    const auto r0 = _mm256_castps_pd (v[0]), r1 = _mm256_castps_pd (v[1]);
    const auto r2 = _mm256_castps_pd (v[2]), r3 = _mm256_castps_pd (v[3]);
    const auto t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
    const auto t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
    store (out, _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x20)));
    store (out + 4, _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x20)));
    store (out + 8, _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x31)));
    store (out + 12, _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x31)));
}

// The innermost pass (stride 1, all twiddles 1) reading straight from the input through
// the permutation, which saves a separate pass over the data.
template <bool isInverse, int factor>
void permutingFirstPass (const Complex* input, Complex* output, const PermutationPair* permutation,
                         std::size_t outerRepeats, const Complex* stepTwiddles) noexcept
{
    std::size_t outer = 0;
    for (; outer + 4 <= outerRepeats; outer += 4)
    {
        // Lane g holds group outer + g, and its element f comes from input[permutation[(outer + g)
        // × factor + f].second]. That is why pairs is indexed g × factor + f.
        const PermutationPair* pairs = permutation + outer * factor;
        __m256 v[factor];
        #pragma GCC unroll 4
        for (int f = 0; f < factor; ++f)
            v[f] = gather (input + pairs[f].second, input + pairs[factor + f].second,
                           input + pairs[2 * factor + f].second, input + pairs[3 * factor + f].second);
        butterfly<isInverse, factor> (v);

        // Each group's results must end up contiguous, so lane g of v[f] goes to out + g × factor
        // + f. Radix 4 uses the full transpose; the other factors scatter with stride factor.
        Complex* out = output + outer * factor;
        if constexpr (factor == 4)
            storeTransposed (out, v);
        else
            #pragma GCC unroll 4
            for (int f = 0; f < factor; ++f)
                scatter (out + f, factor, v[f]);
    }

    // Each remaining group copies its permuted inputs into place and runs the scalar butterfly
    // with stride 1, whose twiddles are all 1.
    for (; outer < outerRepeats; ++outer)
    {
        Complex* out = output + outer * factor;
        #pragma GCC unroll 4
        for (int f = 0; f < factor; ++f)
            out[f] = input[permutation[outer * factor + f].second];
        scalarButterfly<isInverse, factor> (out, 1, stepTwiddles);
    }
}

// Writes count registers of four lanes so that each lane's values lie contiguously from
// its own address.
inline void storeLanes (Complex* const* out, std::size_t offset, const __m256* v, int count) noexcept
{
    // Lane L of v[m] goes to out[L] + offset + m. Values are written four at a time with the same
    // transpose as storeTransposed, then a pair, then a single, so any count works: 3 is 2 + 1, 6
    // is 4 + 2, and 9 is 4 + 4 + 1.
    int m = 0;
    for (; m + 4 <= count; m += 4)
    {
        const auto r0 = _mm256_castps_pd (v[m]), r1 = _mm256_castps_pd (v[m + 1]);
        const auto r2 = _mm256_castps_pd (v[m + 2]), r3 = _mm256_castps_pd (v[m + 3]);
        const auto t0 = _mm256_castpd_ps (_mm256_unpacklo_pd (r0, r1)), t1 = _mm256_castpd_ps (_mm256_unpackhi_pd (r0, r1));
        const auto t2 = _mm256_castpd_ps (_mm256_unpacklo_pd (r2, r3)), t3 = _mm256_castpd_ps (_mm256_unpackhi_pd (r2, r3));
        store (out[0] + offset + m, _mm256_permute2f128_ps (t0, t2, 0x20));
        store (out[1] + offset + m, _mm256_permute2f128_ps (t1, t3, 0x20));
        store (out[2] + offset + m, _mm256_permute2f128_ps (t0, t2, 0x31));
        store (out[3] + offset + m, _mm256_permute2f128_ps (t1, t3, 0x31));
    }

    if (count - m >= 2)
    {
        const auto r0 = _mm256_castps_pd (v[m]), r1 = _mm256_castps_pd (v[m + 1]);
        const auto t0 = _mm256_castpd_ps (_mm256_unpacklo_pd (r0, r1)); // lanes 0 and 2
        const auto t1 = _mm256_castpd_ps (_mm256_unpackhi_pd (r0, r1)); // lanes 1 and 3
        _mm_storeu_ps (reinterpret_cast<float*> (out[0] + offset + m), _mm256_castps256_ps128 (t0));
        _mm_storeu_ps (reinterpret_cast<float*> (out[1] + offset + m), _mm256_castps256_ps128 (t1));
        _mm_storeu_ps (reinterpret_cast<float*> (out[2] + offset + m), _mm256_extractf128_ps (t0, 1));
        _mm_storeu_ps (reinterpret_cast<float*> (out[3] + offset + m), _mm256_extractf128_ps (t1, 1));
        m += 2;
    }

    if (count - m == 1)
    {
        const auto low = _mm256_castps256_ps128 (v[m]);
        const auto high = _mm256_extractf128_ps (v[m], 1);
        _mm_storel_pi (reinterpret_cast<__m64*> (out[0] + offset + m), low);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out[1] + offset + m), low);
        _mm_storel_pi (reinterpret_cast<__m64*> (out[2] + offset + m), high);
        _mm_storeh_pi (reinterpret_cast<__m64*> (out[3] + offset + m), high);
    }
}

// The innermost pass when the first two factors are 2: input indices q .. q + 3 then
// belong to the positions p, p + n/2, p + n/4 and p + 3n/4, so four butterflies read
// whole runs of the input. Covers the whole array.
// Visits the group starts p = 0, step, 2 step, ... below n / 4. With pairedEighths, p and
// p + n/8 run back to back: their input runs share cache lines.
template <typename Body>
inline void forEachGroupStart (std::size_t n, std::size_t step, bool pairedEighths, Body&& body) noexcept
{
    // Example: n = 64 with step 4 visits p = 0, 4, 8, 12 without pairing, and p = 0, 8, 4, 12 with
    // it. Positions p and p + 8 read the input runs q and q + 4, which lie next to each other.
    if (pairedEighths)
    {
        for (std::size_t p = 0; p < n / 8; p += step)
        {
            body (p);
            body (p + n / 8);
        }
    }
    else
    {
        for (std::size_t p = 0; p < n / 4; p += step)
            body (p);
    }
}

template <bool isInverse, int factor>
void runFirstPass (const Complex* input, Complex* output, const PermutationPair* permutation, std::size_t n,
                   bool pairedEighths) noexcept
{
    // The lanes of an input run q .. q + 3 follow the two leading digits. Lane 1 has the first
    // digit set and so sits n/2 further on, lane 2 has the second digit set and sits n/4 further
    // on, and lane 3 has both.
    Complex* const out[4] = { output, output + n / 2, output + n / 4, output + n / 2 + n / 4 };

    forEachGroupStart (n, factor, pairedEighths, [&] (std::size_t p)
    {
        __m256 v[factor];
        #pragma GCC unroll 4
        for (int f = 0; f < factor; ++f)
            v[f] = load (input + permutation[p + f].second);
        butterfly<isInverse, factor> (v);
        // Each lane's group of factor results belongs at offset p of its own quarter.
        storeLanes (out, p, v, factor);
    });
}

// The two innermost passes together (strides 1 and first), on the same runs of the
// input, with the values kept in registers between them.
template <bool isInverse, int first, int second>
void runFirstTwoPasses (const Complex* input, Complex* output, const PermutationPair* permutation, std::size_t n,
                        const Complex* secondTwiddles, bool pairedEighths) noexcept
{
    // Positions p .. p + groupLength - 1 form one group of the second pass, and its first-pass
    // groups are the runs of first values inside it.
    constexpr int groupLength = first * second;
    Complex* const out[4] = { output, output + n / 2, output + n / 4, output + n / 2 + n / 4 };
    const float* twiddleParts = reinterpret_cast<const float*> (secondTwiddles);

    forEachGroupStart (n, groupLength, pairedEighths, [&] (std::size_t p)
    {
        __m256 v[groupLength];
        #pragma GCC unroll 16
        for (int m = 0; m < groupLength; ++m)
            v[m] = load (input + permutation[p + m].second);

        #pragma GCC unroll 4
        // First pass: stride 1 with all twiddles 1, so each run of first registers is a butterfly
        // as it stands.
        for (int j = 0; j < second; ++j)
            butterfly<isInverse, first> (v + j * first);

        #pragma GCC unroll 4
        // Second pass: stride first, so butterfly j takes v[j], v[j + first] and so on, with
        // twiddle t[j × second + residue]. Twiddles with j = 0 or k = 0 are 1 and are skipped.
        // Example for 3 and 4: butterfly 2 takes v[2], v[5], v[8] and v[11], and its position 1
        // uses t[2 × 4 + 2].
        for (int j = 0; j < first; ++j)
        {
            __m256 w[second];
            #pragma GCC unroll 4
            for (int k = 0; k < second; ++k)
            {
                w[k] = v[j + first * k];
                if (j > 0 && k > 0)
                {
                    // Each twiddle is two floats, hence the factor 2. Broadcasting the real and
                    // imaginary parts to all floats gives applyTwiddle its expected layout in
                    // every lane.
                    const float* t = twiddleParts + 2 * (j * second + residueAt<second> (k));
                    w[k] = applyTwiddle<isInverse> (w[k], _mm256_broadcast_ss (t), _mm256_broadcast_ss (t + 1));
                }
            }
            butterfly<isInverse, second> (w);
            #pragma GCC unroll 4
            for (int k = 0; k < second; ++k)
                v[j + first * k] = w[k];
        }

        storeLanes (out, p, v, groupLength);
    });
}

// With leading factors of 2 that the innermost passes leave alone, the innermost pass, or
// the two innermost passes (when both are among the first blockedSteps), run over the
// whole array reading the input in runs. Returns how many passes ran.
template <bool isInverse>
std::size_t runFirstPassesFromRuns (const std::vector<FftStep>& plan, std::size_t blockedSteps, std::size_t factorCount,
                                    std::size_t leadingTwos, const Complex* input, Complex* output,
                                    const PermutationPair* permutation, std::size_t n, const Complex* twiddles) noexcept
{
    // A radix-4 step uses two of the prime factors and any other kind uses one; this counts how
    // many factors the fused passes consume.
    const auto factorsOf = [] (const FftStep& step) -> std::size_t { return step.factor == 4 ? 2 : 1; };
    const auto& a = plan[0];

    // To fuse, plan[1] must be a vector kind of stride a.factor. Both passes together must also
    // leave the two leading factors of 2 untouched.
    if (blockedSteps >= 2 && plan.size() >= 2)
    {
        const auto& b = plan[1];
        const std::size_t used = factorsOf (a) + factorsOf (b);
        const bool fusable = b.kind != FftStepKind::Generic && b.innerRepeats == a.factor && used + 2 <= factorCount
                          && leadingTwos >= 2;
        // Pairing eighths needs a third leading 2 that neither pass uses.
        const bool eighths = leadingTwos >= 3 && used + 3 <= factorCount;
        const auto* t = twiddles + b.twiddleOffset;
        // The case label is a.factor and b.factor written as two digits. Example: n = 48 =
        // 2·2·2·2·3 is planned as radix 4, 4, 3, so plan[0] is radix 3 and plan[1] is radix 4 with
        // stride 3. That gives used = 3 out of 5 factors and case 34, with eighths off because 3 +
        // 3 > 5.
        switch (fusable ? (int) (a.factor * 10 + b.factor) : 0)
        {
            case 24: runFirstTwoPasses<isInverse, 2, 4> (input, output, permutation, n, t, eighths); return 2;
            case 32: runFirstTwoPasses<isInverse, 3, 2> (input, output, permutation, n, t, eighths); return 2;
            case 33: runFirstTwoPasses<isInverse, 3, 3> (input, output, permutation, n, t, eighths); return 2;
            case 34: runFirstTwoPasses<isInverse, 3, 4> (input, output, permutation, n, t, eighths); return 2;
            case 44: runFirstTwoPasses<isInverse, 4, 4> (input, output, permutation, n, t, eighths); return 2;
            default: break;
        }
    }

    // Otherwise only the innermost pass can read runs, and it too must leave two leading 2s alone.
    // Returning 0 makes the caller do the permuted copy inside its per-block first pass instead.
    if (blockedSteps < 1 || leadingTwos < 2 || factorsOf (a) + 2 > factorCount)
        return 0;

    const bool eighths = leadingTwos >= 3 && factorsOf (a) + 3 <= factorCount;
    switch (a.kind)
    {
        case FftStepKind::Radix2: runFirstPass<isInverse, 2> (input, output, permutation, n, eighths); return 1;
        case FftStepKind::Radix3: runFirstPass<isInverse, 3> (input, output, permutation, n, eighths); return 1;
        case FftStepKind::Radix4: runFirstPass<isInverse, 4> (input, output, permutation, n, eighths); return 1;
        case FftStepKind::Generic: break;
    }
    return 0;
}

template <bool isInverse>
void runVectorStep (const FftStep& step, Complex* data, const Complex* stepTwiddles, const float* laneTwiddles) noexcept
{
    // runVectorisedStep handles Generic steps before calling this, so that case does nothing here.
    switch (step.kind)
    {
        case FftStepKind::Radix2: runPass<isInverse, 2> (step, data, stepTwiddles, laneTwiddles); break;
        case FftStepKind::Radix3: runPass<isInverse, 3> (step, data, stepTwiddles, laneTwiddles); break;
        case FftStepKind::Radix4: runPass<isInverse, 4> (step, data, stepTwiddles, laneTwiddles); break;
        case FftStepKind::Generic: break;
    }
}

template <bool isInverse>
void runVectorFirstStep (const FftStep& step, const Complex* input, Complex* output, const PermutationPair* permutation,
                         std::size_t outerRepeats, const Complex* stepTwiddles) noexcept
{
    // Only blocked steps reach this, and blocked steps are never Generic, so that case does
    // nothing.
    switch (step.kind)
    {
        case FftStepKind::Radix2: permutingFirstPass<isInverse, 2> (input, output, permutation, outerRepeats, stepTwiddles); break;
        case FftStepKind::Radix3: permutingFirstPass<isInverse, 3> (input, output, permutation, outerRepeats, stepTwiddles); break;
        case FftStepKind::Radix4: permutingFirstPass<isInverse, 4> (input, output, permutation, outerRepeats, stepTwiddles); break;
        case FftStepKind::Generic: break;
    }
}
} // namespace lanes
} // namespace
KW7_END_AVX2_REGION
#endif

//==============================================================================
MixedRadixFft::MixedRadixFft()
{
    // Vector passes are on by default whenever the processor supports them.
    vectorised = processorHasAvx2();
}

void MixedRadixFft::setVectorisedPassesEnabled (bool shouldBeEnabled) noexcept
{
    // Enabling has no effect on processors without AVX2 and FMA; they keep the scalar passes.
    vectorised = shouldBeEnabled && processorHasAvx2();
}

void MixedRadixFft::setSize (unsigned n)
{
    // The same size keeps the current plan, tables and buffers, so repeated calls do not
    // reallocate.
    if (n == size)
        return;

    size = n;
    // This scratch buffer holds the inputs of a generic butterfly; n entries are enough because a
    // factor never exceeds n.
    working.assign (n, Complex {});
    buildPlan();
}

void MixedRadixFft::buildPlan()
{
    factors.clear();
    // Trial division yields the primes in ascending order. Once d exceeds √r, r itself is prime,
    // so d jumps straight to r. Example: 14 gives 2, leaving r = 7; then d = 3 exceeds √7 and
    // jumps to 7.
    for (unsigned d = 2, r = size; r > 1;)
    {
        if (r % d == 0)
        {
            factors.push_back (d);
            r /= d;
        }
        else if ((double) d > std::sqrt ((double) r))
        {
            d = r;
        }
        else
        {
            ++d;
        }
    }

    plan.clear();
    twiddles.clear();
    // Size 0 gets an empty plan. Size 1 has no factors, so its transform is only the permuted
    // copy.
    if (size > 0)
        planLevel (0, 0, size, 1);

    buildPermutation();
    buildLaneTwiddles();
}

// Plans the level that splits a sub-transform of length values at start into factor parts; repeats
// counts how many such sub-transforms lie side by side. The step is pushed only after recursing,
// so plan runs from the stride-1 pass outwards.
void MixedRadixFft::planLevel (std::size_t index, unsigned start, unsigned length, unsigned repeats)
{
    if (index >= factors.size())
        return;

    unsigned factor = factors[index];
    std::size_t next = index + 1;
    // Two 2s in a row become one radix-4 step. This is why radix-4 butterflies find residues 2 and
    // 1 swapped at positions 1 and 2.
    if (factor == 2 && next < factors.size() && factors[next] == 2)
    {
        factor = 4;
        ++next;
    }

    const unsigned sub = length / factor;

    FftStep step;
    step.kind = factor == 2 ? FftStepKind::Radix2
              : factor == 3 ? FftStepKind::Radix3
              : factor == 4 ? FftStepKind::Radix4
                            : FftStepKind::Generic;
    step.factor = factor;
    step.start = start;
    step.innerRepeats = sub;
    step.outerRepeats = repeats;
    step.twiddleOffset = (unsigned) twiddles.size();

    // Steps with the same factor and sub need identical twiddles e^(-2πi i f / (factor × sub)), so
    // a later one points at the first one's table.
    bool shared = false;
    for (const auto& earlier : plan)
    {
        if (earlier.factor == factor && earlier.innerRepeats == sub)
        {
            step.twiddleOffset = earlier.twiddleOffset;
            shared = true;
            break;
        }
    }

    if (! shared)
    {
        for (unsigned i = 0; i < sub; ++i)
        {
            for (unsigned f = 0; f < factor; ++f)
            {
                // The twiddle of butterfly i and residue f is stored at i × factor + f, and f = 0
                // gives exactly 1. Example: with length 12 and factor 4, butterfly 1's residue-2
                // twiddle is e^(-2πi·2/12).
                const double phase = twoPi * (double) i * (double) f / (double) length;
                twiddles.emplace_back ((float) std::cos (phase), (float) -std::sin (phase));
            }
        }
    }

    // A sub-transform too big for the cache is planned as separate contiguous transforms.
    if (repeats == 1 && sub > 8192)
    {
        // Each part gets its own chain of steps with its own start, so all steps of part 0 come
        // before those of part 1. The parent step, pushed after all of them, combines the parts.
        for (unsigned i = 0; i < factor; ++i)
            planLevel (next, start + i * sub, sub, 1);
    }
    else
    {
        // Otherwise the next level has factor times as many sub-transforms of length sub, all
        // described by one step.
        planLevel (next, start, sub, repeats * factor);
    }

    plan.push_back (step);
}

void MixedRadixFft::buildPermutation()
{
    // Position p in the mixed radix of the factors, first factor most significant; the
    // input index has the same digits in reverse significance.
    permutation.resize (size);
    for (unsigned p = 0; p < size; ++p)
    {
        // Example: size 4 with factors 2, 2. Position 1 has digits 0, 1, so q = 0·1 + 1·2 = 2;
        // output 1 therefore takes input 2 and output 2 takes input 1, a two-bit reversal.
        unsigned remainder = p, block = size, q = 0, weight = 1;
        for (const auto factor : factors)
        {
            block /= factor;
            const unsigned digit = remainder / block;
            remainder -= digit * block;
            q += digit * weight;
            weight *= factor;
        }
        permutation[p] = { p, q };
    }
}

// Builds, for each step with at least one run of four butterflies, duplicated twiddles in the
// layout applyLaneTwiddle loads. Steps with the same twiddleOffset and factor reuse the table of
// the first of them, their owner.
void MixedRadixFft::buildLaneTwiddles()
{
    laneTwiddleOffsets.assign (plan.size(), 0);

    std::size_t total = 0;
    std::vector<std::size_t> ownerOf (plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i)
    {
        ownerOf[i] = i;
        for (std::size_t k = 0; k < i; ++k)
            if (plan[k].twiddleOffset == plan[i].twiddleOffset && plan[k].factor == plan[i].factor)
                ownerOf[i] = ownerOf[k];

        const auto& step = plan[i];
        if (ownerOf[i] == i && step.kind != FftStepKind::Generic)
        {
            laneTwiddleOffsets[i] = total;
            // Example: factor 4 with innerRepeats 16 gives 4 runs × 3 residues × 16 floats = 192
            // floats. An innerRepeats below 4 adds nothing.
            total += step.innerRepeats / 4 * (step.factor - 1) * 16;
        }
        else
        {
            laneTwiddleOffsets[i] = laneTwiddleOffsets[ownerOf[i]];
        }
    }

    constexpr std::size_t alignment = 32 / sizeof (float);
    // The eight spare floats let laneTwiddles start at the next 32-byte boundary; for example,
    // address % 32 = 8 skips 24 bytes, or 6 floats. Every offset is a multiple of 16 floats, so
    // each block stays aligned.
    laneTwiddleStorage.assign (total + alignment, 0.0f);
    auto address = reinterpret_cast<std::uintptr_t> (laneTwiddleStorage.data());
    laneTwiddles = laneTwiddleStorage.data() + ((32 - address % 32) % 32) / sizeof (float);

    for (std::size_t i = 0; i < plan.size(); ++i)
    {
        const auto& step = plan[i];
        if (ownerOf[i] != i || step.kind == FftStepKind::Generic)
            continue;

        float* out = laneTwiddles + laneTwiddleOffsets[i];
        for (unsigned block = 0; block < step.innerRepeats / 4; ++block)
        {
            for (unsigned f = 1; f < step.factor; ++f, out += 16)
            {
                for (unsigned lane = 0; lane < 4; ++lane)
                {
                    // Lane l of a run holds butterfly block × 4 + l. Its real and imaginary parts
                    // each fill two floats, lining up with the two floats of a complex value.
                    const auto t = twiddles[step.twiddleOffset + (block * 4 + lane) * step.factor + f];
                    out[2 * lane] = out[2 * lane + 1] = t.real();
                    out[8 + 2 * lane] = out[8 + 2 * lane + 1] = t.imag();
                }
            }
        }
    }
}

// Unscaled forward transform. The permuted copy reads input while writing output, so an input that
// overlaps output could be overwritten before it is read.
void MixedRadixFft::forward (const Complex* input, Complex* output) noexcept
{
    transform<false> (input, output);
}

// Runs the same plan with conjugated twiddles and roots; applied to forward's output it returns n
// times the original values, and no scaling is done.
void MixedRadixFft::inverse (const Complex* input, Complex* output) noexcept
{
    transform<true> (input, output);
}

template <bool isInverse>
void MixedRadixFft::transform (const Complex* input, Complex* output) noexcept
{
    // An empty transform writes nothing.
    if (size == 0)
        return;

#if KW7_FFT_HAS_AVX2_PASSES
    if (vectorised)
    {
        transformVectorised<isInverse> (input, output);
        return;
    }
#endif

    // The permuted copy places the inputs of each stride-1 butterfly next to each other, then
    // every step runs in place on output in plan order.
    for (const auto& [position, source] : permutation)
        output[position] = input[source];

    for (const auto& step : plan)
        runScalarStep<isInverse> (step, output);
}

template <bool isInverse>
void MixedRadixFft::transformVectorised (const Complex* input, Complex* output) noexcept
{
#if KW7_FFT_HAS_AVX2_PASSES
    // The leading passes whose groups fit in the first level of cache run block by block,
    // so that each block is loaded once for all of them. Blocks hold whole groups, so the
    // butterflies and their order within each pass stay the same.
    constexpr std::size_t cacheBlockLength = 4096;

    // Counts the leading steps that are vector kinds, cover the whole array from 0, and have
    // groups of at most cacheBlockLength values. Group lengths grow from step to step, so
    // blockLength, the last of them, holds whole groups of each. Example: n = 16384 becomes seven
    // radix-4 steps with groups of 4 up to 16384. Six of them run in four blocks of 4096, and the
    // last step runs alone afterwards.
    std::size_t blockedSteps = 0, blockLength = size;
    for (const auto& step : plan)
    {
        const std::size_t groupLength = (std::size_t) step.factor * step.innerRepeats;
        if (step.kind == FftStepKind::Generic || step.start != 0 || groupLength * step.outerRepeats != size
            || groupLength > cacheBlockLength)
            break;
        blockLength = groupLength;
        ++blockedSteps;
    }

    if (blockedSteps == 0)
    {
        // No step can be blocked (for example, when the first step is generic), so the permuted
        // copy and every pass run over the whole array.
        for (const auto& [position, source] : permutation)
            output[position] = input[source];
        for (std::size_t i = 0; i < plan.size(); ++i)
            runVectorisedStep<isInverse> (i, plan[i], output);
        return;
    }

    // Counts up to three leading factors of 2: two allow run-reading first passes, and a third
    // allows paired eighths.
    std::size_t leadingTwos = 0;
    while (leadingTwos < 3 && leadingTwos < factors.size() && factors[leadingTwos] == 2)
        ++leadingTwos;
    // Any passes run here write the whole output directly from input, and the blocked loop starts
    // after them.
    const std::size_t passesFromRuns = lanes::runFirstPassesFromRuns<isInverse> (
        plan, blockedSteps, factors.size(), leadingTwos, input, output, permutation.data(), size, twiddles.data());

    for (std::size_t blockStart = 0; blockStart < size; blockStart += blockLength)
    {
        const auto& first = plan.front();
        // Without run-reading passes, each block's first pass reads through its slice of the
        // permutation, whose indices still address the whole input.
        if (passesFromRuns == 0)
            lanes::runVectorFirstStep<isInverse> (first, input, output + blockStart, permutation.data() + blockStart,
                                                  blockLength / first.factor, twiddles.data() + first.twiddleOffset);

        for (std::size_t i = std::max<std::size_t> (passesFromRuns, 1); i < blockedSteps; ++i)
        {
            // This copy is narrowed to one block: start moves to the block, and outerRepeats
            // counts only the groups inside it. Example: a block of 4096 with groups of 64 gives
            // 64 repeats.
            auto step = plan[i];
            step.start = (unsigned) blockStart;
            step.outerRepeats = (unsigned) (blockLength / ((std::size_t) step.factor * step.innerRepeats));
            runVectorisedStep<isInverse> (i, step, output);
        }
    }

    // Steps left over run afterwards over the whole array: those with groups larger than a block,
    // generic steps, and steps of separately planned parts.
    for (std::size_t i = blockedSteps; i < plan.size(); ++i)
        runVectorisedStep<isInverse> (i, plan[i], output);
#else
    (void) input;
    (void) output;
#endif
}

template <bool isInverse>
void MixedRadixFft::runVectorisedStep (std::size_t index, const FftStep& step, Complex* data) noexcept
{
#if KW7_FFT_HAS_AVX2_PASSES
    // Generic factors have no vector pass, so they use the scalar generic butterfly even here.
    if (step.kind == FftStepKind::Generic)
    {
        runGenericStep<isInverse> (step, data);
        return;
    }

    // Lane twiddles exist only when a group holds at least four butterflies; otherwise runPass
    // uses the grouped pass alone.
    const float* lane = step.innerRepeats >= 4 ? laneTwiddles + laneTwiddleOffsets[index] : nullptr;
    lanes::runVectorStep<isInverse> (step, data, twiddles.data() + step.twiddleOffset, lane);
#else
    runScalarStep<isInverse> (step, data);
    (void) index;
#endif
}

template <bool isInverse>
void MixedRadixFft::runScalarStep (const FftStep& step, Complex* data) noexcept
{
    const Complex* stepTwiddles = twiddles.data() + step.twiddleOffset;
    switch (step.kind)
    {
        case FftStepKind::Radix2: runButterflies<isInverse> (step, data, stepTwiddles, radix2<isInverse>); break;
        case FftStepKind::Radix3: runButterflies<isInverse> (step, data, stepTwiddles, radix3<isInverse>); break;
        case FftStepKind::Radix4: runButterflies<isInverse> (step, data, stepTwiddles, radix4<isInverse>); break;
        case FftStepKind::Generic: runGenericStep<isInverse> (step, data); break;
    }
}

// Handles a prime factor above 3. Each butterfly twiddles its inputs into working, then computes
// their DFT directly with factor² products, recomputing each root with cos and sin. working is a
// member, so two transforms on one object at once would overwrite each other's values.
template <bool isInverse>
void MixedRadixFft::runGenericStep (const FftStep& step, Complex* data) noexcept
{
    const unsigned factor = step.factor;
    const double sign = isInverse ? 1.0 : -1.0;
    Complex* w = working.data();

    runButterflies<isInverse> (step, data, twiddles.data() + step.twiddleOffset,
                               [&] (Complex* d, std::size_t s, const Complex* t)
                               {
                                   // The inputs are twiddled into working before any sums, because
                                   // every output reads all inputs; writing d in place earlier
                                   // would destroy values still needed.
                                   for (unsigned k = 0; k < factor; ++k)
                                       w[k] = applyTwiddle<isInverse> (d[k * s], t[k]);

                                   for (unsigned f = 0; f < factor; ++f)
                                   {
                                       auto sum = w[0];
                                       for (unsigned k = 1; k < factor; ++k)
                                       {
                                           const double phase = twoPi * (double) f * (double) k / (double) factor;
                                           // The root is e^(∓2πi f k / factor), conjugated for the
                                           // inverse through sign.
                                           const Complex root ((float) std::cos (phase), (float) (sign * std::sin (phase)));
                                           sum += multiply (w[k], root);
                                       }
                                       d[f * s] = sum;
                                   }
                               });
}
