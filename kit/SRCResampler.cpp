/*
 * Wraps one libsamplerate converter: when construction fails the state stays null, and every call
 * then does nothing or returns error -1. process fills an SRC_DATA block and returns the frames
 * consumed and written along with the library's error code.
 */
#include "kit/SRCResampler.h"

namespace kit
{
SRCResampler::SRCResampler (int channels)
{
    int error = 0;
    // src_new returns null on failure; the error code is dropped here, and isValid reports the
    // result instead.
    state.reset (src_new (SRC_SINC_BEST_QUALITY, channels, &error));
}

void SRCResampler::setRatio (double outputPerInput)
{
    if (state != nullptr)
        src_set_ratio (state.get(), outputPerInput);
}

void SRCResampler::reset()
{
    if (state != nullptr)
        src_reset (state.get());
}

SRCResampler::Result SRCResampler::process (const float* input, long inputFrames, float* output, long outputFrames, double ratio, bool endOfInput)
{
    Result result;
    if (state == nullptr)
    {
        result.error = -1;
        return result;
    }

    SRC_DATA data {};
    data.data_in = input;
    data.input_frames = inputFrames;
    data.data_out = output;
    data.output_frames = outputFrames;
    data.src_ratio = ratio;
    data.end_of_input = endOfInput ? 1 : 0;
    result.error = src_process (state.get(), &data);
    result.used = data.input_frames_used;
    result.generated = data.output_frames_gen;
    return result;
}
} // namespace kit
