#pragma once

#include "CaptureFile.h"

#include <cstdint>
#include <string>
#include <vector>

/**
    Reads the looper's captured output against the known feed.

    With the looper's default audio thru the output is the input plus whatever the looper
    plays, so the residual (output minus the input it heard) is exactly the looper's own
    sound. Windows of that residual are matched against the whole feed over a range of source
    frames; a loop shows as windows that match the feed almost perfectly, their lags (output
    frame minus source frame) falling into groups one loop length apart.
*/
namespace LoopAnalysis
{
constexpr int windowLength = 2048;

struct Thru
{
    bool found = false;
    int latency = 0;            // output frame minus the input frame it carries
    double residualRatio = 1.0; // residual energy / output energy at the best latency
};

/** The latency at which the captured output equals the feed, searched over [0, maxLatency]. */
Thru findThru (const CaptureFile& capture, int maxLatency);

struct Window
{
    std::int64_t outputFrame = 0; // first frame of the window
    std::int64_t sourceFrame = 0; // first feed frame of the best match
    double correlation = 0.0;     // normalised, over both channels
};

/** Matches each window of the residual against feed frames [sourceFrom, sourceTo). */
std::vector<Window> matchWindows (const CaptureFile& capture, int latency, std::int64_t hop,
                                  std::int64_t sourceFrom, std::int64_t sourceTo);

struct Period
{
    bool found = false;
    std::int64_t length = 0; // frames between repetitions
    std::int64_t phase = 0;  // lag modulo the length
    std::string problem;     // why no period was found
};

/** The repetition period shown by the lags of the windows above a correlation threshold. */
Period findPeriod (const std::vector<Window>& windows, double threshold);
} // namespace LoopAnalysis
