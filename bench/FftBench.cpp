// The time-stretcher's transforms against FFTW (single precision, FFTW_MEASURE plans).
//
// Each iteration runs our transform and FFTW's on the same input, one after the other, so
// that both see the same machine load. The reported time is ours; the counters give
// FFTW's time per transform and the ratio ours / FFTW's (below 1.5 is the goal).
// FFTW is linked into this benchmark only.

#include "BlockBench.h"

#include "engine/dsp/HalfBinRealFft.h"
#include "engine/dsp/MixedRadixFft.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <complex>
#include <random>
#include <vector>

#if KW7_HAVE_FFTW
 #include <fftw3.h>
#endif

namespace
{
using Complex = std::complex<float>;
using Clock = std::chrono::steady_clock;

std::vector<float> noise (std::size_t length)
{
    std::mt19937 generator (42);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> samples (length);
    for (auto& value : samples)
        value = distribution (generator);
    return samples;
}

using blockbench::secondsSince;

/** Times `ours` as the benchmark's time per transform and, when FFTW is available,
    `theirs` right after it in every iteration (after an untimed `prepareTheirs`). Each
    side runs a short batch at a time, so that it works from warm caches as it would
    alone, while slow phases of a busy machine hit both. */
template <typename Ours, typename Theirs, typename Prepare>
void runSideBySide (benchmark::State& state, Ours&& ours, Theirs&& theirs, Prepare&& prepareTheirs, bool haveBaseline)
{
    constexpr int batch = 8;
    double ourSeconds = 0.0, theirSeconds = 0.0;
    for (auto _ : state)
    {
        // Both sides are timed call by call, so the clock's cost is the same for both.
        double elapsed = 0.0;
        for (int i = 0; i < batch; ++i)
        {
            const auto start = Clock::now();
            ours();
            elapsed += secondsSince (start);
        }
        ourSeconds += elapsed;

        if (haveBaseline)
        {
            for (int i = 0; i < batch; ++i)
            {
                prepareTheirs();
                const auto start = Clock::now();
                theirs();
                theirSeconds += secondsSince (start);
            }
        }
        state.SetIterationTime (elapsed / batch);
    }

    if (haveBaseline && theirSeconds > 0.0)
    {
        const auto transforms = (double) state.iterations() * batch;
        state.counters["fftw_us"] = benchmark::Counter (1e6 * theirSeconds / transforms);
        state.counters["ratio"] = benchmark::Counter (ourSeconds / theirSeconds);
    }
}

void complexTransform (benchmark::State& state, bool inverse)
{
    const auto n = (unsigned) state.range (0);
    const auto samples = noise (2 * (std::size_t) n);
    std::vector<Complex> input (n), output (n);
    for (unsigned i = 0; i < n; ++i)
        input[i] = { samples[2 * i], samples[2 * i + 1] };

    MixedRadixFft fft;
    fft.setSize (n);
    auto ours = [&]
    {
        if (inverse)
            fft.inverse (input.data(), output.data());
        else
            fft.forward (input.data(), output.data());
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    };

#if KW7_HAVE_FFTW
    auto* in = fftwf_alloc_complex (n);
    auto* out = fftwf_alloc_complex (n);
    auto plan = fftwf_plan_dft_1d ((int) n, in, out, inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
    for (unsigned i = 0; i < n; ++i)
    {
        in[i][0] = input[i].real();
        in[i][1] = input[i].imag();
    }
    auto theirs = [&]
    {
        fftwf_execute (plan);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    };
    runSideBySide (state, ours, theirs, [] {}, true);
    fftwf_destroy_plan (plan);
    fftwf_free (in);
    fftwf_free (out);
#else
    runSideBySide (state, ours, [] {}, [] {}, false);
#endif
}

// FFTW's baseline for the half-bin transform is its real transform of the same N samples
// (r2c forward, c2r inverse): the same input and output sizes.
void halfBinTransform (benchmark::State& state, bool inverse)
{
    const auto N = (unsigned) state.range (0);
    const auto samples = noise (N);
    std::vector<Complex> bins (N / 2);
    std::vector<float> output (N);

    HalfBinRealFft fft;
    fft.setSize (N);
    fft.forward (samples.data(), bins.data());
    auto ours = [&]
    {
        if (inverse)
            fft.inverse (bins.data(), output.data());
        else
            fft.forward (samples.data(), bins.data());
        benchmark::DoNotOptimize (output.data());
        benchmark::DoNotOptimize (bins.data());
        benchmark::ClobberMemory();
    };

#if KW7_HAVE_FFTW
    auto* real = fftwf_alloc_real (N);
    auto* spectrum = fftwf_alloc_complex (N / 2 + 1);
    auto plan = inverse ? fftwf_plan_dft_c2r_1d ((int) N, spectrum, real, FFTW_MEASURE)
                        : fftwf_plan_dft_r2c_1d ((int) N, real, spectrum, FFTW_MEASURE);
    for (unsigned i = 0; i < N; ++i)
        real[i] = samples[i];
    auto forwardPlan = fftwf_plan_dft_r2c_1d ((int) N, real, spectrum, FFTW_ESTIMATE);
    fftwf_execute (forwardPlan);
    fftwf_destroy_plan (forwardPlan);

    // FFTW's inverse real transform overwrites its input: restore it, untimed.
    const std::size_t spectrumBytes = sizeof (fftwf_complex) * (N / 2 + 1);
    std::vector<float> savedSpectrum (N + 2);
    std::memcpy (savedSpectrum.data(), spectrum, spectrumBytes);
    auto prepare = [&]
    {
        if (inverse)
            std::memcpy (spectrum, savedSpectrum.data(), spectrumBytes);
    };

    auto theirs = [&]
    {
        fftwf_execute (plan);
        benchmark::DoNotOptimize (real);
        benchmark::DoNotOptimize (spectrum);
        benchmark::ClobberMemory();
    };
    runSideBySide (state, ours, theirs, prepare, true);
    fftwf_destroy_plan (plan);
    fftwf_free (real);
    fftwf_free (spectrum);
#else
    runSideBySide (state, ours, [] {}, [] {}, false);
#endif
}

void BM_MixedRadixFftForward (benchmark::State& state) { complexTransform (state, false); }
void BM_MixedRadixFftInverse (benchmark::State& state) { complexTransform (state, true); }
void BM_HalfBinRealFftForward (benchmark::State& state) { halfBinTransform (state, false); }
void BM_HalfBinRealFftInverse (benchmark::State& state) { halfBinTransform (state, true); }
} // namespace

BENCHMARK (BM_MixedRadixFftForward)->Arg (2304)->Arg (3072)->Arg (6144)->Arg (12288)->UseManualTime();
BENCHMARK (BM_MixedRadixFftInverse)->Arg (2304)->Arg (3072)->Arg (6144)->Arg (12288)->UseManualTime();
BENCHMARK (BM_HalfBinRealFftForward)->Arg (4608)->Arg (6144)->UseManualTime();
BENCHMARK (BM_HalfBinRealFftInverse)->Arg (4608)->Arg (6144)->UseManualTime();
