#pragma once

#include "engine/dsp/FftStep.h"

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

/** Single-precision complex FFT of any size.

    The size is planned once as a chain of radix-2, radix-3, radix-4 and generic passes
    that run after a digit-reversal permutation. Pairs of factor 2 become radix-4 passes,
    so sizes of the form 2^a × 3^b run on dedicated butterflies only.

    Both directions are unnormalised: forward then inverse multiplies by the size.
    Transforms never allocate. They write the output array and the object's scratch, so
    one object must not run two transforms at the same time.
*/
class MixedRadixFft
{
public:
    using Complex = std::complex<float>;

    MixedRadixFft();

    /** Plans the transform for n points; does nothing when n is already the size.
        Allocates, so call it before real-time use. */
    void setSize (unsigned n);
    unsigned getSize() const noexcept { return size; }

    /** output[k] = sum over m of input[m] × e^(-2πi mk/n). input and output must not overlap. */
    void forward (const Complex* input, Complex* output) noexcept;

    /** output[k] = sum over m of input[m] × e^(+2πi mk/n). input and output must not overlap. */
    void inverse (const Complex* input, Complex* output) noexcept;

    /** The prime factors of the size, ascending. */
    const std::vector<unsigned>& getFactors() const noexcept { return factors; }

    /** The passes in the order they run. */
    const std::vector<FftStep>& getPlan() const noexcept { return plan; }

    /** Lets tests and benchmarks run the portable scalar passes on a machine that has the
        vector unit; enabling only takes effect where the processor supports it. */
    void setVectorisedPassesEnabled (bool shouldBeEnabled) noexcept;
    bool areVectorisedPassesEnabled() const noexcept { return vectorised; }

private:
    void buildPlan();
    void planLevel (std::size_t index, unsigned start, unsigned length, unsigned repeats);
    void buildPermutation();
    void buildLaneTwiddles();

    template <bool isInverse>
    void transform (const Complex* input, Complex* output) noexcept;

    template <bool isInverse>
    void transformVectorised (const Complex* input, Complex* output) noexcept;

    template <bool isInverse>
    void runVectorisedStep (std::size_t index, const FftStep& step, Complex* data) noexcept;

    template <bool isInverse>
    void runScalarStep (const FftStep& step, Complex* data) noexcept;

    template <bool isInverse>
    void runGenericStep (const FftStep& step, Complex* data) noexcept;

    unsigned size = 0;
    std::vector<Complex> working;
    std::vector<unsigned> factors;
    std::vector<FftStep> plan;
    std::vector<Complex> twiddles;
    std::vector<std::pair<unsigned, unsigned>> permutation; // (data position, input index), by position

    // The twiddles again, arranged for the vector passes: for each block of four
    // consecutive butterflies and each factor f >= 1, four real parts and four imaginary
    // parts, each written twice so that they line up with interleaved complex data.
    std::vector<float> laneTwiddleStorage;
    float* laneTwiddles = nullptr;
    std::vector<std::size_t> laneTwiddleOffsets; // per plan step
    bool vectorised = false;
};
