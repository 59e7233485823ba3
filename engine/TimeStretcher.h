#pragma once

#include "engine/StftEngine.h"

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
    relations, so a stereo image survives. Quiet input bypasses the spectral path.

    configure() sizes everything; process() allocates nothing. Not thread-safe.
*/
class TimeStretcher
{
public:
    using Complex = std::complex<float>;

    /** One channel's band: the centred analysis frame, the frame one interval earlier, the
        output and the previous block's output. */
    struct BandState
    {
        Complex input, previousInput, output, previousOutput;
        float inputEnergy = 0.0f;
    };

    struct BandPrediction
    {
        float energy = 0.0f;
        Complex input, shortTwist, longTwist;
    };

    struct SpectralPeak
    {
        float inputBin = 0.0f, outputBin = 0.0f;
    };

    struct BinMapPoint
    {
        float inputBin = 0.0f, frequencyGradient = 1.0f;
    };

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
    void smoothBandEnergy (float smoothingBins) noexcept;
    void locatePeaks (float smoothingBins) noexcept;
    void buildBinMap() noexcept;
    Complex interpolateBand (int channel, int lo, float frac) const noexcept;
    void storeHistory (const float* const* inputs, int inputSamples) noexcept;
    void zeroBandStates() noexcept;

    float& historySample (int channel, int index) noexcept
    {
        return history[(std::size_t) ((unsigned) (channel * historyStride + historyPosition + index) & historyMask)];
    }

    int quietSamples = 0;
    bool quietResetPending = true;
    const float pitchFactor = 1.0f;
    const float tonalLimit = 0.5f;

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
    std::vector<BandState> bands; // channel-major
    std::vector<SpectralPeak> peaks;
    std::vector<float> bandEnergy, smoothedEnergy;
    std::vector<BinMapPoint> binMap;
    std::vector<BandPrediction> predictions; // channel-major

    // The current process() call, for the block callback.
    const float* const* currentInputs = nullptr;
    int currentInputSamples = 0;
    int currentOutputSamples = 0;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;

    int W = 1, I = 1, N = 2, numBands = 1;
};
