#pragma once

#include "engine/dsp/StftEngine.h"

#include <atomic>
#include <complex>
#include <vector>

/**
    Changes the duration of multi-channel audio without changing its pitch: a phase vocoder
    with phase locking.

    Each output block (one every I output samples) analyses the input frame at the
    proportional input position, predicts every band's output phase from the previous block
    (advanced by the band's own phase increment between two analysis frames one interval
    apart), re-predicts it from the neighbouring bands (one band and one long step away, above
    and below) of the loudest channel, and locks the other channels to that channel's phase
    relations, so a stereo image survives. Quiet input bypasses the spectral path. The pitch
    stays, so every band maps onto itself: a band's neighbours are read at fixed distances.

    configure() sizes everything; process() allocates nothing. Not thread-safe.
*/
class TimeStretcher
{
public:
    using Complex = std::complex<float>;

    TimeStretcher() = default;

    /** Sizes the stretcher for the channel count, the window length W and the interval I
        (output samples between blocks). Allocates. */
    void configure (int channels, int blockSamples, int intervalSamples);

    /** Starts a new stream: zeroes the output and input history and every band. */
    void reset() noexcept;

    /** Maps inputSamples samples of every channel onto outputSamples samples. Successive
        calls continue one stream; the output lags the input by about the window length.
        Returns false, with the output incomplete, when the cancel flag was raised. */
    bool process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept;

    /** Checked once per block: a raised flag ends process() early. */
    void setCancelFlag (const std::atomic<bool>* flag) noexcept { cancel = flag; }

    int getWindowLength() const noexcept { return stft.getWindowLength(); }
    int getInterval() const noexcept { return stft.getInterval(); }
    int getFftSize() const noexcept { return stft.getFftSize(); }

    /** Output sample j of a stream corresponds to input position (j - W/2) x (input/output)
        - W/2: the lag of an output sample behind the input it comes from. */
    static double latencyInOutputSamples (int windowLength, double stretchRatio) noexcept
    {
        return 0.5 * windowLength * (1.0 + stretchRatio);
    }

private:
    void makeShiftTable (float shift, std::vector<Complex>& table) const;
    void analyseBlock (int blockStart);
    void fillFrame (int channel, int offset);
    void predictBands (bool newSpectrum, float timeFactor) noexcept;
    void storeHistory (const float* const* inputs, int inputSamples) noexcept;
    void zeroBandStates() noexcept;

    float& historySample (int channel, int index) noexcept
    {
        return history[(std::size_t) ((unsigned) (channel * historyStride + historyPosition + index) & historyMask)];
    }

    /** Band b of channel c in one of the per-band arrays. */
    std::size_t bandIndex (int channel, int band) const noexcept
    {
        return (std::size_t) channel * (std::size_t) bandStride + (std::size_t) (bandPadding + band);
    }

    int quietSamples = 0;
    bool quietResetPending = true;

    StftEngine stft;

    int historyStride = 0;
    int historyPosition = 0;
    unsigned historyMask = 0;
    std::vector<float> history;

    int numChannels = 0;
    int previousInputOffset = -1;
    std::vector<float> frame;
    std::vector<Complex> centring;
    std::vector<Complex> intervalShift;
    std::vector<Complex> noShift; // ones: a block without a new spectrum rotates nothing

    // Per channel and band, channel-major. Each channel's bands sit between runs of zeros
    // (bandPadding on either side), so a band's neighbours a step away need no range checks.
    int bandPadding = 0, bandStride = 0;
    std::vector<Complex> input;          // the current analysis frame, centred
    std::vector<Complex> previousInput;  // the frame one interval earlier
    std::vector<Complex> output, previousOutput;
    std::vector<Complex> shortTwist, longTwist; // phase relations to the bands one and one long step below
    std::vector<float> energy;           // this block's input energy; the previous block's until predicted

    // The current process() call, for the block callback.
    const float* const* currentInputs = nullptr;
    int currentInputSamples = 0;
    int currentOutputSamples = 0;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;

    int W = 1, I = 1, N = 2, numBands = 1;
    int longStep = 1; // bands: about the FFT size over the interval
};
