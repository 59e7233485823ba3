#pragma once

#include <samplerate.h>

#include <memory>

namespace kit
{
/** Owns one libsamplerate converter (best sinc quality) and deletes it. With several
    channels, input and output frames are interleaved. */
class SRCResampler
{
public:
    explicit SRCResampler (int channels = 1);

    bool isValid() const noexcept { return state != nullptr; }
    void setRatio (double outputPerInput);
    void reset();

    /** Converts input into output; returns the frames used and written. endOfInput flushes. */
    struct Result
    {
        long used = 0;
        long generated = 0;
        int error = 0;
    };
    Result process (const float* input, long inputFrames, float* output, long outputFrames, double ratio, bool endOfInput);

private:
    struct Deleter
    {
        void operator() (SRC_STATE* s) const noexcept { src_delete (s); }
    };
    std::unique_ptr<SRC_STATE, Deleter> state;
};
} // namespace kit
