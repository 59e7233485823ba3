#include "processor/OutputGuard.h"

bool OutputGuard::apply (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    bool bad = false;
    for (int ch = 0; ch < buffer.getNumChannels() && ! bad; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        float peak = 0.0f;
        int nonFinite = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            // x - x is 0 for finite values and NaN for NaN and both infinities.
            nonFinite += (x - x) != 0.0f || x != x;
            peak = std::max (peak, std::abs (x));
        }
        bad = nonFinite > 0 || peak >= peakLimit;
    }

    if (bad)
        buffer.clear();
    return bad;
}
