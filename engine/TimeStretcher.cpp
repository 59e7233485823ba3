/*
 * Stretches a block of input to a given number of output samples and moves its frequencies by
 * pitchFactor, through the short-time transform in stft. process() asks stft for output; for each
 * block it needs, stft calls analyseBlock(), which picks the matching input position, analyses the
 * frame there and one interval earlier, and lets predictBands() build the output spectrum.
 * predictBands() first moves each band's last output phase on by the input's phase advance, then
 * sets each band's phase from its neighbours in the loudest channel. A ring of recent input lets
 * frames reach back before the block. configure() must run before process(); reset() clears every
 * state.
 */
#include "engine/TimeStretcher.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
using Complex = TimeStretcher::Complex;

/** a times the conjugate of b. */
inline Complex timesConj (Complex a, Complex b) noexcept
{
    // Real part ar·br + ai·bi, imaginary ai·br − ar·bi: for a = b = (0, 1) it gives (1, 0), as
    // equal phases differ by nothing.
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

inline Complex times (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

inline float norm (Complex a) noexcept
{
    // The squared magnitude, used as a band's energy; no root is taken.
    return a.real() * a.real() + a.imag() * a.imag();
}

// Below this a block counts as silent and a phase as too weak to use; it is also added to divisors
// so none is zero.
constexpr float energyFloor = 1e-15f;

// How much a neighbour one long step away counts in a band's phase, against 1 for the
// adjacent bands. The phase relation across a long step repeats every N / longStep output
// samples (about one interval), so at full weight a transient's image can settle on a copy
// one block early and stay there; the adjacent bands alone fix its place. A quarter keeps
// the long step's help across weak bands between partials without that.
constexpr float longStepWeight = 0.25f;

/** The prediction's energy with the given phase; a phase too weak to trust falls back on the
    band's own input phase. */
inline Complex withEnergy (const TimeStretcher::BandPrediction& p, Complex phase) noexcept
{
    // Scales the phase to magnitude sqrt(p.energy): energy 4 with phase (3, 0) gives n = 9 and (3,
    // 0) × sqrt(4/9) = (2, 0).
    float n = norm (phase);
    if (n <= energyFloor)
    {
        phase = p.input;
        // The floor is added so that a silent input band yields zero, not a division by zero.
        n = norm (p.input) + energyFloor;
    }
    return phase * std::sqrt (p.energy / n);
}
} // namespace

void TimeStretcher::configure (int channels, int blockSamples, int intervalSamples)
{
    // A negative channel count becomes no channels; the sizes then come from stft.
    numChannels = std::max (0, channels);
    stft.resize (numChannels, blockSamples, intervalSamples);
    W = stft.getWindowLength();
    I = stft.getInterval();
    N = stft.getFftSize();
    numBands = stft.getNumBands();

    // The history keeps what a block of the next call may look back on: the frame W samples
    // behind the first block and the frame one interval before that.
    historyStride = W + I + 1;
    // With W = 1024, I = 256 and two channels: a stride of 1281, 2562 samples, rounded up to 4096
    // with mask 4095. At least one entry, so the mask stays valid without channels.
    const auto size = (std::size_t) std::max (1, juce::nextPowerOfTwo (numChannels * historyStride));
    history.assign (size, 0.0f);
    historyMask = (unsigned) (size - 1);
    historyPosition = 0;

    frame.assign ((std::size_t) N, 0.0f);
    bands.assign ((std::size_t) numChannels * (std::size_t) numBands, BandState {});
    // centring moves each band's phase reference by half a window, to the frame's centre;
    // intervalShift moves a spectrum one interval back.
    makeShiftTable (-0.5f * (float) W, centring);
    makeShiftTable (-(float) I, intervalShift);
    peaks.clear();
    peaks.reserve ((std::size_t) numBands);
    bandEnergy.resize ((std::size_t) numBands, 0.0f);
    smoothedEnergy.resize ((std::size_t) numBands, 0.0f);
    binMap.resize ((std::size_t) numBands);
    predictions.resize ((std::size_t) numChannels * (std::size_t) numBands);
}

void TimeStretcher::makeShiftTable (float shift, std::vector<Complex>& table) const
{
    table.resize ((std::size_t) numBands);
    for (int b = 0; b < numBands; ++b)
    {
        // Uses the band's centre b + 0.5: shift −256 with N = 2048 gives band 0 a phase of 2π ×
        // 0.5 × 256 / 2048 = π/8.
        const float phi = (((float) b + 0.5f) / (float) N) * shift * -6.2831855f;
        table[(std::size_t) b] = { std::cos (phi), std::sin (phi) };
    }
}

void TimeStretcher::zeroBandStates() noexcept
{
    std::fill (bands.begin(), bands.end(), BandState {});
}

void TimeStretcher::reset() noexcept
{
    stft.reset();
    std::fill (history.begin(), history.end(), 0.0f);
    previousInputOffset = -1;
    zeroBandStates();
    // Counts as already quiet for two windows, so a silent first block is passed straight through.
    quietSamples = 2 * W;
}

void TimeStretcher::storeHistory (const float* const* inputs, int inputSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int j = std::max (0, inputSamples - (W + I)); j < inputSamples; ++j)
            historySample (c, j) = inputs[c][j];
    historyPosition = (int) ((unsigned) (historyPosition + inputSamples) & historyMask);
}

bool TimeStretcher::process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept
{
    // Negative counts are taken as empty blocks.
    inputSamples = std::max (0, inputSamples);
    outputSamples = std::max (0, outputSamples);

    float energy = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < inputSamples; ++i)
            energy += inputs[c][i] * inputs[c][i];

    // A silent block is still stretched until two windows of quiet have passed, so the transform's
    // tail rings out; after that the input is copied, repeated when the output is longer, with
    // zeros when there is no input.
    if (energy < energyFloor)
    {
        if (quietSamples >= 2 * W)
        {
            // The band states are zeroed once per quiet stretch, so the next sound starts with no
            // phases left from before.
            if (quietResetPending)
            {
                quietResetPending = false;
                zeroBandStates();
            }
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < outputSamples; ++i)
                    outputs[c][i] = inputSamples > 0 ? inputs[c][i % inputSamples] : 0.0f;
            storeHistory (inputs, inputSamples);
            return true;
        }
        quietSamples += inputSamples;
    }
    else
    {
        quietSamples = 0;
        quietResetPending = true;
    }

    currentInputs = inputs;
    currentInputSamples = inputSamples;
    currentOutputSamples = outputSamples;
    cancelled = false;

    // stft runs analyseBlock for every block that output sample i needs, then everything valid so
    // far is copied and the loop goes on from there.
    for (int i = 0; i < outputSamples;)
    {
        stft.synthesiseUpTo (i, [this] (int blockStart) { analyseBlock (blockStart); });
        // A cancelled call returns with its outputs only partly written and the transform not
        // advanced.
        if (cancelled)
            return false;
        const int end = std::min (stft.getValidUntil(), outputSamples - 1);
        for (int c = 0; c < numChannels; ++c)
            for (int k = i; k <= end; ++k)
                outputs[c][k] = stft.getOutputSample (c, k);
        i = end + 1;
    }

    storeHistory (inputs, inputSamples);
    // Makes previousInputOffset relative to the next call's input; a negative offset then points
    // into the history.
    stft.advance (outputSamples);
    previousInputOffset -= inputSamples;
    return true;
}

void TimeStretcher::fillFrame (int channel, int offset)
{
    const float* input = currentInputs[channel];
    for (int j = 0; j < W; ++j)
    {
        const int index = offset + j;
        // A negative index reads input kept from earlier calls; past the block's end the frame is
        // padded with zeros.
        if (index < 0)
            frame[(std::size_t) j] = historySample (channel, index);
        else
            frame[(std::size_t) j] = index < currentInputSamples ? input[index] : 0.0f;
    }
}

void TimeStretcher::analyseBlock (int blockStart)
{
    // Polled once per block; this block still completes, and process() returns after it.
    if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
        cancelled = true;

    // The input position in double precision: a loop of minutes has more samples than a
    // float counts exactly.
    const double position = currentOutputSamples > 0 ? (double) currentInputSamples * (double) blockStart / (double) currentOutputSamples : 0.0;
    // Output maps to input in proportion: 1000 input and 2000 output samples put block 500 at
    // input 250, and the frame then starts at 250 − W.
    const int inputOffset = (int) (std::round (position) - (double) W);
    const int inputInterval = inputOffset - previousInputOffset;
    previousInputOffset = inputOffset;
    // When the input has not moved since the last block, the last spectrum is kept and only the
    // output phases advance.
    const bool newSpectrum = inputInterval > 0;

    if (newSpectrum)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            fillFrame (c, inputOffset);
            stft.analyse (c, frame.data());
            const Complex* spectrum = stft.getSpectrum (c);
            BandState* state = bands.data() + (std::size_t) c * (std::size_t) numBands;
            for (int b = 0; b < numBands; ++b)
                state[b].input = times (spectrum[b], centring[(std::size_t) b]);
        }

        if (inputInterval != I)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                fillFrame (c, inputOffset - I);
                stft.analyse (c, frame.data());
                const Complex* spectrum = stft.getSpectrum (c);
                BandState* state = bands.data() + (std::size_t) c * (std::size_t) numBands;
                for (int b = 0; b < numBands; ++b)
                    state[b].previousInput = times (spectrum[b], centring[(std::size_t) b]);
            }
        }
    }

    // I = 256 with an input step of 128 gives 2; without a new spectrum the step counts as 1 and
    // the factor becomes I (capped at 2 later).
    predictBands (newSpectrum, (float) I / std::max (1.0f, (float) inputInterval));

    for (int c = 0; c < numChannels; ++c)
    {
        Complex* spectrum = stft.getSpectrum (c);
        const BandState* state = bands.data() + (std::size_t) c * (std::size_t) numBands;
        // Undoes the centring before stft synthesises the block.
        for (int b = 0; b < numBands; ++b)
            spectrum[b] = timesConj (state[b].output, centring[(std::size_t) b]);
    }
}

void TimeStretcher::smoothBandEnergy (float smoothingBins) noexcept
{
    // Energies of all channels are summed per band, and each channel's own band energy is kept for
    // predictBands.
    std::fill (bandEnergy.begin(), bandEnergy.end(), 0.0f);
    for (int c = 0; c < numChannels; ++c)
    {
        BandState* state = bands.data() + (std::size_t) c * (std::size_t) numBands;
        for (int b = 0; b < numBands; ++b)
        {
            const float e = norm (state[b].input);
            state[b].inputEnergy = e;
            bandEnergy[(std::size_t) b] += e;
        }
    }

    std::copy (bandEnergy.begin(), bandEnergy.end(), smoothedEnergy.begin());
    // A one-pole smoother run down and up the bands twice, so it has no lean either way; 8 bins
    // give slew 1 / 5 = 0.2.
    const float slew = 1.0f / (smoothingBins * 0.5f + 1.0f);
    float s = 0.0f;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int b = numBands - 1; b >= 0; --b)
        {
            s += (smoothedEnergy[(std::size_t) b] - s) * slew;
            smoothedEnergy[(std::size_t) b] = s;
        }
        for (int b = 0; b < numBands; ++b)
        {
            s += (smoothedEnergy[(std::size_t) b] - s) * slew;
            smoothedEnergy[(std::size_t) b] = s;
        }
    }
}

void TimeStretcher::locatePeaks (float smoothingBins) noexcept
{
    smoothBandEnergy (smoothingBins);
    peaks.clear();
    int b = 0;
    while (b < numBands)
    {
        // Each run of bands above the smoothed energy becomes one peak, centred at its
        // energy-weighted mean band; the sum is positive because every band in it exceeds a
        // non-negative smoothed value.
        if (bandEnergy[(std::size_t) b] > smoothedEnergy[(std::size_t) b])
        {
            float weighted = 0.0f, sum = 0.0f;
            while (b < numBands && bandEnergy[(std::size_t) b] > smoothedEnergy[(std::size_t) b])
            {
                weighted += (float) b * bandEnergy[(std::size_t) b];
                sum += bandEnergy[(std::size_t) b];
                ++b;
            }
            const float centre = weighted / sum;
            const float freq = (centre + 0.5f) / (float) N;
            // Below tonalLimit a frequency is scaled by pitchFactor; above it the shift stays that
            // at the limit, so the map is continuous. N = 2048, centre 99.5 and factor 2 give
            // output bin 199.5.
            const float mapped = freq <= tonalLimit ? freq * pitchFactor : (freq - tonalLimit) + tonalLimit * pitchFactor;
            peaks.push_back ({ centre, (float) N * mapped - 0.5f });
        }
        ++b;
    }
}

// For each output band, the fractional input bin that feeds it and how fast that bin moves per
// output bin.
void TimeStretcher::buildBinMap() noexcept
{
    // With no peaks every band maps to itself.
    if (peaks.empty())
    {
        for (int b = 0; b < numBands; ++b)
            binMap[(std::size_t) b] = { (float) b, 1.0f };
        return;
    }

    const auto& first = peaks.front();
    const auto& last = peaks.back();
    // Below the first and from the last peak on, the offset of that peak holds.
    for (int b = 0; b < std::min ((int) std::ceil (first.outputBin), numBands); ++b)
        binMap[(std::size_t) b] = { (float) b + first.inputBin - first.outputBin, 1.0f };

    for (std::size_t p = 1; p < peaks.size(); ++p)
    {
        const auto& prev = peaks[p - 1];
        const auto& next = peaks[p];
        const float rangeScale = 1.0f / (next.outputBin - prev.outputBin);
        const float offset = prev.inputBin - prev.outputBin;
        const float outScale = next.inputBin - next.outputBin - prev.inputBin + prev.outputBin;
        const float gradScale = outScale * rangeScale;
        for (int b = std::max (0, (int) std::ceil (prev.outputBin)); b < std::min ((int) std::ceil (next.outputBin), numBands); ++b)
        {
            const float r = ((float) b - prev.outputBin) * rangeScale;
            // Between two peaks the offset follows 3r² − 2r³ from one peak's offset to the next;
            // the gradient is its slope, 1 + 6r(1 − r) × outScale / range.
            binMap[(std::size_t) b] = { (float) b + offset + r * r * (3.0f - 2.0f * r) * outScale, 1.0f + 6.0f * r * (1.0f - r) * gradScale };
        }
    }

    for (int b = std::max (0, (int) last.outputBin); b < numBands; ++b)
        binMap[(std::size_t) b] = { (float) b + last.inputBin - last.outputBin, 1.0f };
}

TimeStretcher::Complex TimeStretcher::interpolateBand (int channel, int lo, float frac) const noexcept
{
    const BandState* state = bands.data() + (std::size_t) channel * (std::size_t) numBands;
    const Complex a = lo >= 0 && lo < numBands ? state[lo].input : Complex {};
    const Complex b = lo + 1 >= 0 && lo + 1 < numBands ? state[lo + 1].input : Complex {};
    // Interpolates linearly between two input bands; bands outside the range count as zero.
    return a + (b - a) * frac;
}

void TimeStretcher::predictBands (bool newSpectrum, float timeFactor) noexcept
{
    if (newSpectrum)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            BandState* state = bands.data() + (std::size_t) c * (std::size_t) numBands;
            for (int b = 0; b < numBands; ++b)
            {
                // Both previous spectra are moved one interval back, into the frame reference of
                // the new one.
                state[b].previousOutput = times (state[b].previousOutput, intervalShift[(std::size_t) b]);
                state[b].previousInput = times (state[b].previousInput, intervalShift[(std::size_t) b]);
            }
        }
    }

    // N = 2048 and I = 256 give 8: the smoothing width and the long step.
    const float smoothingBins = (float) N / (float) I;
    const int longStep = (int) std::round (smoothingBins);
    timeFactor = std::min (timeFactor, 2.0f);

    locatePeaks (smoothingBins);
    buildBinMap();

    // First prediction: each band from its own phase increment.
    for (int c = 0; c < numChannels; ++c)
    {
        BandState* state = bands.data() + (std::size_t) c * (std::size_t) numBands;
        BandPrediction* prediction = predictions.data() + (std::size_t) c * (std::size_t) numBands;

        for (int b = 0; b < numBands; ++b)
        {
            const auto& m = binMap[(std::size_t) b];
            const float floorBin = std::floor (m.inputBin);
            const int lo = (int) floorBin;
            const float frac = m.inputBin - floorBin;
            const bool loIn = lo >= 0 && lo < numBands, hiIn = lo + 1 >= 0 && lo + 1 < numBands;

            const float e0 = loIn ? state[lo].inputEnergy : 0.0f, e1 = hiIn ? state[lo + 1].inputEnergy : 0.0f;
            const Complex i0 = loIn ? state[lo].input : Complex {}, i1 = hiIn ? state[lo + 1].input : Complex {};
            const Complex p0 = loIn ? state[lo].previousInput : Complex {}, p1 = hiIn ? state[lo + 1].previousInput : Complex {};

            auto& p = prediction[b];
            const float previousEnergy = p.energy;
            // A gradient above 1 spreads less input over an output band, so energy is scaled by
            // it; a negative one gives none.
            p.energy = (e0 + (e1 - e0) * frac) * std::max (0.0f, m.frequencyGradient);
            p.input = i0 + (i1 - i0) * frac;
            // The input's phase advance over one interval; the last output turned by it continues
            // each band, divided by the larger energy to keep the magnitude bounded.
            const Complex twist = timesConj (p.input, p0 + (p1 - p0) * frac);
            state[b].output = times (state[b].previousOutput, twist) / (std::max (previousEnergy, p.energy) + energyFloor);

            if (b == 0)
            {
                p.shortTwist = p.longTwist = {};
                continue;
            }
            const float x = m.inputBin - timeFactor;
            const float fx = std::floor (x);
            // shortTwist and longTwist hold the phase relation between this band and the input one
            // or longStep bands below, those distances scaled by timeFactor.
            p.shortTwist = timesConj (p.input, interpolateBand (c, (int) fx, x - fx));
            if (b >= longStep)
            {
                const float x2 = m.inputBin - (float) longStep * timeFactor;
                const float fx2 = std::floor (x2);
                p.longTwist = timesConj (p.input, interpolateBand (c, (int) fx2, x2 - fx2));
            }
            else
            {
                p.longTwist = {};
            }
        }
    }

    // Second prediction: each band's phase from its neighbours in the loudest channel; the
    // other channels keep their phase relation to that channel.
    for (int b = 0; b < numBands; ++b)
    {
        // The loudest channel at this band sets the phase; ties keep the lower channel.
        int maxC = 0;
        for (int c = 1; c < numChannels; ++c)
            if (predictions[(std::size_t) c * (std::size_t) numBands + (std::size_t) b].energy
                > predictions[(std::size_t) maxC * (std::size_t) numBands + (std::size_t) b].energy)
                maxC = c;

        const BandPrediction* pm = predictions.data() + (std::size_t) maxC * (std::size_t) numBands;
        BandState* sm = bands.data() + (std::size_t) maxC * (std::size_t) numBands;

        Complex phase {};
        if (b > 0)
        {
            // Bands below b already hold this pass's output, bands above still the first
            // prediction.
            phase += times (sm[b - 1].output, pm[b].shortTwist);
            if (b >= longStep)
                phase += longStepWeight * times (sm[b - longStep].output, pm[b].longTwist);
        }
        if (b < numBands - 1)
        {
            phase += timesConj (sm[b + 1].output, pm[b + 1].shortTwist);
            if (b < numBands - longStep)
                phase += longStepWeight * timesConj (sm[b + longStep].output, pm[b + longStep].longTwist);
        }

        sm[b].output = withEnergy (pm[b], phase);

        for (int c = 0; c < numChannels; ++c)
        {
            if (c == maxC)
                continue;
            const auto& pc = predictions[(std::size_t) c * (std::size_t) numBands + (std::size_t) b];
            // Every other channel takes the loudest one's phase, turned by its input phase
            // difference to it, which keeps the phase relation between channels.
            bands[(std::size_t) c * (std::size_t) numBands + (std::size_t) b].output = withEnergy (pc, times (sm[b].output, timesConj (pc.input, pm[b].input)));
        }
    }

    for (auto& state : bands)
    {
        // previousInput only changes with a new spectrum, so the next phase advance still spans
        // exactly one interval.
        if (newSpectrum)
            state.previousInput = state.input;
        state.previousOutput = state.output;
    }
}
