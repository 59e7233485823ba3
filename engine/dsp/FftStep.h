#pragma once

/** The butterfly kind of one pass of a MixedRadixFft plan. */
enum class FftStepKind
{
    Generic = 0,
    Radix2 = 1,
    Radix3 = 2,
    Radix4 = 3
};

/** One pass of a MixedRadixFft plan.

    The pass runs `outerRepeats` groups, each of `factor` interleaved sub-transforms of
    length `innerRepeats`, which is also the distance between the elements of one
    butterfly. A group covers factor × innerRepeats consecutive elements from `start`.
*/
struct FftStep
{
    FftStepKind kind = FftStepKind::Generic;
    unsigned factor = 0;
    unsigned start = 0;
    unsigned innerRepeats = 0;
    unsigned outerRepeats = 0;
    unsigned twiddleOffset = 0;
};
