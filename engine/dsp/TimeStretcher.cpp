#include "engine/dsp/TimeStretcher.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
using Complex = TimeStretcher::Complex;

/** a times the conjugate of b. */
inline Complex timesConj (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

inline Complex times (Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

inline float norm (Complex a) noexcept
{
    return a.real() * a.real() + a.imag() * a.imag();
}

constexpr float energyFloor = 1e-15f;

// How much a neighbour one long step away counts in a band's phase, against 1 for the
// adjacent bands. The phase relation across a long step repeats every N / longStep output
// samples (about one interval), so at full weight a transient's image can settle on a copy
// one block early and stay there; the adjacent bands alone fix its place. A quarter keeps
// the long step's help across weak bands between partials without that.
constexpr float longStepWeight = 0.25f;

/** A band of the given energy with the given phase; a phase too weak to trust falls back on
    the band's own input phase. */
inline Complex withEnergy (float energy, Complex input, Complex phase) noexcept
{
    float n = norm (phase);
    if (n <= energyFloor)
    {
        phase = input;
        n = norm (input) + energyFloor;
    }
    return phase * std::sqrt (energy / n);
}

/** A band's neighbour `distance` bands below (a fraction of the way between two bands), read
    from bands that have zeros beyond their ends: the whole step and the fraction. */
struct Step
{
    int whole = 0;
    float fraction = 0.0f;

    explicit Step (float distance) noexcept
    {
        const float below = std::floor (-distance);
        whole = (int) below;
        fraction = -distance - below;
    }

    Complex at (const Complex* bands, int b) const noexcept
    {
        const Complex a = bands[b + whole], c = bands[b + whole + 1];
        return a + (c - a) * fraction;
    }
};
} // namespace

void TimeStretcher::configure (int channels, int blockSamples, int intervalSamples)
{
    numChannels = std::max (0, channels);
    stft.resize (numChannels, blockSamples, intervalSamples);
    W = stft.getWindowLength();
    I = stft.getInterval();
    N = stft.getFftSize();
    numBands = stft.getNumBands();

    // The history keeps what a block of the next call may look back on: the frame W samples
    // behind the first block and the frame one interval before that.
    historyStride = W + I + 1;
    const auto size = (std::size_t) std::max (1, juce::nextPowerOfTwo (numChannels * historyStride));
    history.assign (size, 0.0f);
    historyMask = (unsigned) (size - 1);
    historyPosition = 0;

    frame.assign ((std::size_t) N, 0.0f);
    makeShiftTable (-0.5f * (float) W, centring);
    makeShiftTable (-(float) I, intervalShift);
    noShift.assign ((std::size_t) numBands, Complex { 1.0f, 0.0f });

    // The farthest neighbour read is two long steps (and one band) below.
    longStep = (int) std::round ((float) N / (float) I);
    bandPadding = 2 * longStep + 2;
    bandStride = numBands + 2 * bandPadding;
    const auto bandCount = (std::size_t) numChannels * (std::size_t) bandStride;
    for (auto* bandArray : { &input, &previousInput, &output, &previousOutput, &shortTwist, &longTwist })
        bandArray->assign (bandCount, Complex {});
    energy.resize (bandCount, 0.0f);
}

void TimeStretcher::makeShiftTable (float shift, std::vector<Complex>& table) const
{
    table.resize ((std::size_t) numBands);
    for (int b = 0; b < numBands; ++b)
    {
        const float phi = (((float) b + 0.5f) / (float) N) * shift * -6.2831855f;
        table[(std::size_t) b] = { std::cos (phi), std::sin (phi) };
    }
}

void TimeStretcher::zeroBandStates() noexcept
{
    for (auto* bandArray : { &input, &previousInput, &output, &previousOutput })
        std::fill (bandArray->begin(), bandArray->end(), Complex {});
}

void TimeStretcher::reset() noexcept
{
    stft.reset();
    std::fill (history.begin(), history.end(), 0.0f);
    previousInputOffset = -1;
    zeroBandStates();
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
    inputSamples = std::max (0, inputSamples);
    outputSamples = std::max (0, outputSamples);

    float energy = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < inputSamples; ++i)
            energy += inputs[c][i] * inputs[c][i];

    if (energy < energyFloor)
    {
        if (quietSamples >= 2 * W)
        {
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

    for (int i = 0; i < outputSamples;)
    {
        stft.synthesiseUpTo (i, [this] (int blockStart) { analyseBlock (blockStart); });
        if (cancelled)
            return false;
        const int end = std::min (stft.getValidUntil(), outputSamples - 1);
        for (int c = 0; c < numChannels; ++c)
            for (int k = i; k <= end; ++k)
                outputs[c][k] = stft.getOutputSample (c, k);
        i = end + 1;
    }

    storeHistory (inputs, inputSamples);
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
        if (index < 0)
            frame[(std::size_t) j] = historySample (channel, index);
        else
            frame[(std::size_t) j] = index < currentInputSamples ? input[index] : 0.0f;
    }
}

void TimeStretcher::analyseBlock (int blockStart)
{
    if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
        cancelled = true;

    // The input position in double precision: a loop of minutes has more samples than a
    // float counts exactly.
    const double position = currentOutputSamples > 0 ? (double) currentInputSamples * (double) blockStart / (double) currentOutputSamples : 0.0;
    const int inputOffset = (int) (std::round (position) - (double) W);
    const int inputInterval = inputOffset - previousInputOffset;
    previousInputOffset = inputOffset;
    const bool newSpectrum = inputInterval > 0;

    if (newSpectrum)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            fillFrame (c, inputOffset);
            stft.analyse (c, frame.data());
            const Complex* spectrum = stft.getSpectrum (c);
            Complex* in = input.data() + bandIndex (c, 0);
            for (int b = 0; b < numBands; ++b)
                in[b] = times (spectrum[b], centring[(std::size_t) b]);
        }

        if (inputInterval != I)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                fillFrame (c, inputOffset - I);
                stft.analyse (c, frame.data());
                const Complex* spectrum = stft.getSpectrum (c);
                Complex* previous = previousInput.data() + bandIndex (c, 0);
                for (int b = 0; b < numBands; ++b)
                    previous[b] = times (spectrum[b], centring[(std::size_t) b]);
            }
        }
    }

    predictBands (newSpectrum, (float) I / std::max (1.0f, (float) inputInterval));

    for (int c = 0; c < numChannels; ++c)
    {
        Complex* spectrum = stft.getSpectrum (c);
        const Complex* out = output.data() + bandIndex (c, 0);
        for (int b = 0; b < numBands; ++b)
            spectrum[b] = timesConj (out[b], centring[(std::size_t) b]);
    }
}

void TimeStretcher::predictBands (bool newSpectrum, float timeFactor) noexcept
{
    // The last block's output becomes the previous output; the first prediction writes every
    // band of the new one, so the two arrays just change places. A new spectrum moves the
    // previous block one interval back; otherwise both stay.
    std::swap (output, previousOutput);
    const Complex* rotation = newSpectrum ? intervalShift.data() : noShift.data();
    timeFactor = std::min (timeFactor, 2.0f);
    const Step shortStep (timeFactor), farStep ((float) longStep * timeFactor);

    // First prediction: each band from its own phase increment; and each band's phase
    // relation to the input one and one long step below (the input's time structure, spaced
    // out by the time factor).
    for (int c = 0; c < numChannels; ++c)
    {
        const std::size_t first = bandIndex (c, 0);
        const Complex* __restrict in = input.data() + first;
        const Complex* __restrict previousIn = previousInput.data() + first;
        const Complex* __restrict previousOut = previousOutput.data() + first;
        Complex* __restrict out = output.data() + first;
        Complex* __restrict shortRelation = shortTwist.data() + first;
        Complex* __restrict longRelation = longTwist.data() + first;
        float* __restrict e = energy.data() + first;

        for (int b = 0; b < numBands; ++b)
        {
            const Complex x = in[b];
            const float previousEnergy = e[b];
            const float bandEnergy = norm (x);
            e[b] = bandEnergy;
            const Complex twist = timesConj (x, times (previousIn[b], rotation[b]));
            out[b] = times (times (previousOut[b], rotation[b]), twist) / (std::max (previousEnergy, bandEnergy) + energyFloor);
            shortRelation[b] = timesConj (x, shortStep.at (in, b));
            longRelation[b] = timesConj (x, farStep.at (in, b));
        }
        shortRelation[0] = {};
        std::fill (longRelation, longRelation + std::min (longStep, numBands), Complex {});
    }

    // Second prediction: each band's phase from its neighbours in the loudest channel (the
    // bands below already re-predicted, those above still from the first prediction); the
    // other channels keep their phase relation to that channel.
    for (int b = 0; b < numBands; ++b)
    {
        int maxC = 0;
        for (int c = 1; c < numChannels; ++c)
            if (energy[bandIndex (c, b)] > energy[bandIndex (maxC, b)])
                maxC = c;

        const std::size_t m = bandIndex (maxC, 0);
        const Complex* shortRelation = shortTwist.data() + m;
        const Complex* longRelation = longTwist.data() + m;
        Complex* out = output.data() + m;

        Complex phase {};
        if (b > 0)
        {
            phase += times (out[b - 1], shortRelation[b]);
            if (b >= longStep)
                phase += longStepWeight * times (out[b - longStep], longRelation[b]);
        }
        if (b < numBands - 1)
        {
            phase += timesConj (out[b + 1], shortRelation[b + 1]);
            if (b < numBands - longStep)
                phase += longStepWeight * timesConj (out[b + longStep], longRelation[b + longStep]);
        }

        const Complex loudest = input[m + (std::size_t) b];
        out[b] = withEnergy (energy[m + (std::size_t) b], loudest, phase);

        for (int c = 0; c < numChannels; ++c)
        {
            if (c == maxC)
                continue;
            const std::size_t k = bandIndex (c, b);
            output[k] = withEnergy (energy[k], input[k], times (out[b], timesConj (input[k], loudest)));
        }
    }

    if (newSpectrum)
        std::copy (input.begin(), input.end(), previousInput.begin());
}
