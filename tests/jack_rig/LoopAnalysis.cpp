/*
 * Compares a capture with the regenerated feed in three steps used in order. findThru finds the
 * latency at which the output equals the input. matchWindows uses that latency to form residuals
 * and finds the feed frame each residual window matches best. findPeriod then groups the lags of
 * the well-matching windows into a repetition period. The residual links the steps: a captured
 * sample minus the feed sample that was played latency frames earlier.
 */
#include "LoopAnalysis.h"

#include "FeedSignal.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

namespace LoopAnalysis
{
namespace
{
// The index is relative to the capture's start: with first = 1000, index 5 and latency 64, the
// feed frame is 941.
float residual (const CaptureFile& capture, int channel, std::int64_t index, int latency)
{
    return capture.channel (channel)[(size_t) index]
           - FeedSignal::sample (channel, capture.first + index - latency);
}

// Smallest power of two not below n: for example, 10000 gives 16384, and any n ≤ 1 gives 1.
std::int64_t nextPowerOfTwo (std::int64_t n)
{
    std::int64_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Holds an FFTW allocation and releases it with fftwf_free when the owning function returns.
struct FloatBuffer
{
    explicit FloatBuffer (size_t n) : data (fftwf_alloc_real (n)) {}
    ~FloatBuffer() { fftwf_free (data); }
    float* data;
};

struct ComplexBuffer
{
    explicit ComplexBuffer (size_t n) : data (fftwf_alloc_complex (n)) {}
    ~ComplexBuffer() { fftwf_free (data); }
    fftwf_complex* data;
};

// Correlation of a window against the feed, both channels, at one source frame.
double correlationAt (const CaptureFile& capture, int latency, std::int64_t index, std::int64_t source)
{
    // Normalised cross-correlation over both channels and windowLength frames, between -1 and 1;
    // it returns 0 when either side has no energy, which avoids dividing by zero.
    double product = 0.0, residualEnergy = 0.0, feedEnergy = 0.0;

    for (int c = 0; c < FeedSignal::numChannels; ++c)
    {
        for (int i = 0; i < windowLength; ++i)
        {
            const double r = residual (capture, c, index + i, latency);
            const double s = FeedSignal::sample (c, source + i);
            product += r * s;
            residualEnergy += r * r;
            feedEnergy += s * s;
        }
    }

    if (residualEnergy <= 0.0 || feedEnergy <= 0.0)
        return 0.0;

    return product / std::sqrt (residualEnergy * feedEnergy);
}
} // namespace

// Silent output returns the default result: not found, latency 0, ratio 1.
Thru findThru (const CaptureFile& capture, int maxLatency)
{
    Thru best;
    double outputEnergy = 0.0;

    for (int c = 0; c < FeedSignal::numChannels; ++c)
        for (auto v : capture.channel (c))
            outputEnergy += (double) v * v;

    if (outputEnergy <= 0.0)
        return best;

    // The sum starts at frame latency, so the feed frame compared is never before capture.first.
    auto residualEnergy = [&] (int latency, std::int64_t end) {
        double energy = 0.0;
        for (int c = 0; c < FeedSignal::numChannels; ++c)
            for (std::int64_t i = latency; i < end; ++i)
                energy += (double) residual (capture, c, i, latency) * residual (capture, c, i, latency);
        return energy;
    };

    // A short stretch picks the latency; the whole capture then has to agree.
    const auto probeEnd = std::min<std::int64_t> (capture.size(), maxLatency + 4096);
    double bestProbe = -1.0;

    for (int latency = 0; latency <= maxLatency && latency < probeEnd; ++latency)
    {
        const auto energy = residualEnergy (latency, probeEnd);

        // The strict comparison keeps the smaller latency when two energies are equal.
        if (bestProbe < 0.0 || energy < bestProbe)
        {
            bestProbe = energy;
            best.latency = latency;
        }
    }

    // A ratio below 1e-6 means the residual is more than 60 dB below the output over the whole
    // capture.
    best.residualRatio = residualEnergy (best.latency, capture.size()) / outputEnergy;
    best.found = best.residualRatio < 1.0e-6;
    return best;
}

std::vector<Window> matchWindows (const CaptureFile& capture, int latency, std::int64_t hop,
                                  std::int64_t sourceFrom, std::int64_t sourceTo)
{
    std::vector<Window> windows;
    sourceFrom = std::max<std::int64_t> (sourceFrom, 0);
    const auto sourceLength = sourceTo - sourceFrom;

    // A source range or capture shorter than one window yields no windows.
    if (sourceLength < windowLength || capture.size() < windowLength)
        return windows;

    // Cross-correlation through the FFT, left channel only, to find the best source frame;
    // the exact two-channel correlation is then computed there.
    const auto n = nextPowerOfTwo (sourceLength + windowLength);
    const auto bins = (size_t) n / 2 + 1;
    FloatBuffer time ((size_t) n);
    ComplexBuffer feedSpectrum (bins), windowSpectrum (bins);
    // The plans share buffers: forward maps time to windowSpectrum and inverse maps it back. The
    // feed's spectrum is therefore copied out before time is reused, and windowSpectrum is
    // recomputed for every window because FFTW's c2r transform may overwrite its input.
    auto* forward = fftwf_plan_dft_r2c_1d ((int) n, time.data, windowSpectrum.data, FFTW_ESTIMATE);
    auto* inverse = fftwf_plan_dft_c2r_1d ((int) n, windowSpectrum.data, time.data, FFTW_ESTIMATE);

    std::fill (time.data, time.data + n, 0.0f);
    for (std::int64_t i = 0; i < sourceLength; ++i)
        time.data[i] = FeedSignal::sample (0, sourceFrom + i);
    fftwf_execute (forward);
    std::memcpy (feedSpectrum.data, windowSpectrum.data, bins * sizeof (fftwf_complex));

    // Running feed energy over each candidate window.
    std::vector<double> feedPrefix ((size_t) sourceLength + 1, 0.0);
    for (std::int64_t i = 0; i < sourceLength; ++i)
    {
        const double s = FeedSignal::sample (0, sourceFrom + i);
        feedPrefix[(size_t) i + 1] = feedPrefix[(size_t) i] + s * s;
    }

    // hop must be positive. A window with no residual energy is still pushed, with source frame 0
    // and correlation 0.
    for (std::int64_t start = 0; start + windowLength <= capture.size(); start += hop)
    {
        Window window;
        window.outputFrame = capture.first + start;

        double residualEnergy = 0.0;
        std::fill (time.data, time.data + n, 0.0f);
        for (int i = 0; i < windowLength; ++i)
        {
            time.data[i] = residual (capture, 0, start + i, latency);
            residualEnergy += (double) time.data[i] * time.data[i];
        }

        if (residualEnergy > 0.0)
        {
            fftwf_execute (forward);

            // correlation[u] = sum_i r[i] s[u + i]: the feed's spectrum times the window's conjugate
            for (size_t k = 0; k < bins; ++k)
            {
                const std::complex<float> s (feedSpectrum.data[k][0], feedSpectrum.data[k][1]);
                const std::complex<float> r (windowSpectrum.data[k][0], -windowSpectrum.data[k][1]);
                const auto p = s * r;
                windowSpectrum.data[k][0] = p.real();
                windowSpectrum.data[k][1] = p.imag();
            }

            fftwf_execute (inverse);

            double best = -2.0;
            std::int64_t bestOffset = 0;

            for (std::int64_t u = 0; u + windowLength <= sourceLength; ++u)
            {
                const auto feedEnergy = feedPrefix[(size_t) (u + windowLength)] - feedPrefix[(size_t) u];

                if (feedEnergy <= 0.0)
                    continue;

                // FFTW's inverse transform is unnormalised, hence the division by n. This estimate
                // uses the left channel only and serves just to pick the offset.
                const auto rho = (double) time.data[u] / (double) n / std::sqrt (residualEnergy * feedEnergy);

                if (rho > best)
                {
                    best = rho;
                    bestOffset = u;
                }
            }

            window.sourceFrame = sourceFrom + bestOffset;
            // The recorded correlation is the exact two-channel value at the chosen frame.
            window.correlation = correlationAt (capture, latency, start, window.sourceFrame);
        }

        windows.push_back (window);
    }

    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (inverse);
    return windows;
}

Period findPeriod (const std::vector<Window>& windows, double threshold)
{
    Period period;
    std::vector<std::int64_t> lags;

    for (const auto& w : windows)
        if (w.correlation > threshold)
            lags.push_back (w.outputFrame - w.sourceFrame);

    std::sort (lags.begin(), lags.end());

    // Windows of one pass through the loop share their lag exactly; allow a couple of frames.
    constexpr std::int64_t tolerance = 2;
    std::vector<std::int64_t> groups;

    // Sorted lags form a new group whenever the step from the previous lag exceeds 2. For example,
    // lags 100, 101, 4900, 4901 and 9700 give the groups 100, 4900 and 9700.
    for (size_t i = 0; i < lags.size(); ++i)
        if (i == 0 || lags[i] - lags[i - 1] > tolerance)
            groups.push_back (lags[i]);

    if (groups.size() < 2)
    {
        period.problem = "the matching windows show " + std::to_string (groups.size()) + " pass(es) through the loop, not a repetition";
        return period;
    }

    // The period is the smallest gap between group starts; in the example above it is 4800.
    period.length = groups[1] - groups[0];
    for (size_t i = 2; i < groups.size(); ++i)
        period.length = std::min (period.length, groups[i] - groups[i - 1]);

    for (size_t i = 1; i < groups.size(); ++i)
    {
        const auto gap = groups[i] - groups[0];
        const auto rest = gap % period.length;

        // The allowed drift grows by 2 per group. A gap of 9603 against a period of 4800 leaves a
        // remainder of 3, which passes because it does not exceed 4.
        if (std::min (rest, period.length - rest) > tolerance * (std::int64_t) i)
        {
            period.problem = "the passes are not evenly spaced: lags " + std::to_string (groups[0]) + " and "
                             + std::to_string (groups[i]) + " with a period of " + std::to_string (period.length);
            return period;
        }
    }

    // The phase is the first lag modulo the period; in the example above it is 100.
    period.phase = groups[0] % period.length;
    period.found = true;
    return period;
}
} // namespace LoopAnalysis
