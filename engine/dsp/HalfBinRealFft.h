#pragma once

#include "engine/dsp/MixedRadixFft.h"

#include <complex>
#include <vector>

/** Real FFT of N samples (N even) into N/2 complex bins at the half-integer frequencies
    (k + 1/2) / N, and back.

    The bins carry the whole spectrum of a real signal, without the lone real bins at 0
    and N/2 of an ordinary real FFT. Runs on a MixedRadixFft of N/2 points.
    Transforms never allocate; one object must not run two transforms at the same time.
*/
class HalfBinRealFft
{
public:
    using Complex = std::complex<float>;

    /** Plans the transform for N real samples; N must be even. Allocates. */
    void setSize (unsigned N);
    unsigned getSize() const noexcept { return size; }

    /** X[k] = sum over n of x[n] × e^(-2πi (k + 1/2) n / N), for k = 0 .. N/2 - 1. */
    void forward (const float* x, Complex* X) noexcept;

    /** The same transform of the products x[n] × weights[n], without a separate pass. */
    void forward (const float* x, const float* weights, Complex* X) noexcept;

    /** y[n] = 2 × sum over k of Re(X[k] × e^(+2πi (k + 1/2) n / N)). For bins made by
        forward this is N × x[n]: the caller scales. */
    void inverse (const Complex* X, float* y) noexcept;

    /** The FFT size used for a window of n samples: a power of two times a small
        2-3-smooth number, at least n. */
    static unsigned nextFastSize (unsigned n) noexcept;

    /** See MixedRadixFft::setVectorisedPassesEnabled. */
    void setVectorisedPassesEnabled (bool shouldBeEnabled) noexcept;

private:
    template <bool isWeighted>
    void forwardImpl (const float* x, const float* weights, Complex* X) noexcept;

    std::vector<Complex> bufferA, bufferB;
    std::vector<Complex> quarterTwiddles; // -i × e^(-2πi (k + 1/2) / N)
    std::vector<Complex> rotations;       // e^(-2πi m / N)
    MixedRadixFft fft;
    unsigned size = 0;
    bool vectorised = false;
};
