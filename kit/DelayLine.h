#pragma once

#include <vector>

namespace kit
{
/**
    A whole-sample delay line without interpolation: after a push, reading gives the value
    pushed `delay` samples before the newest one (delay 0 reads the newest). Values older than
    the first push read as 0.
*/
class DelayLine
{
public:
    /** Room for delays up to maxDelaySamples on numChannels; clears the line (message thread). */
    void prepare (double sampleRate, int maxDelaySamples, int numChannels);

    /** Clamped to [0, maximum delay]. */
    void setDelay (int delaySamples) noexcept;
    int getDelay() const noexcept { return delay; }

    void reset() noexcept;

    void pushSample (int channel, float x) noexcept;
    float readSample (int channel) const noexcept;

private:
    struct Channel
    {
        std::vector<float> data;
        int newest = 0;
    };

    std::vector<Channel> channels;
    int length = 1;
    int delay = 0;
};
} // namespace kit
