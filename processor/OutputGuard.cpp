#include "processor/OutputGuard.h"

namespace
{
/** Whether every sample is below the limit in magnitude. !(|x| < limit) holds for NaN, both
    infinities and every sample at or beyond the limit alike, so one comparison per sample
    decides, and the loop has no branch: the compiler takes it a vector at a time. */
bool allWithinLimit (const float* data, int numSamples) noexcept
{
    unsigned outside = 0;
    for (int i = 0; i < numSamples; ++i)
        outside |= ! (std::abs (data[i]) < OutputGuard::peakLimit);
    return outside == 0;
}
} // namespace

bool OutputGuard::apply (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    bool bad = false;
    for (int ch = 0; ch < buffer.getNumChannels() && ! bad; ++ch)
        bad = ! allWithinLimit (buffer.getReadPointer (ch), numSamples);

    if (bad)
        buffer.clear();
    return bad;
}
