#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
    What the rig captured from the looper's outputs: interleaved stereo floats, frame n of the
    file being the looper's output for the rig's frame n. Frames are contiguous: the rig fails
    rather than drop any.
*/
class CaptureFile
{
public:
    /** Reads frames [from, to) of the file; false when the file is shorter than that. */
    bool read (const std::string& path, std::int64_t from, std::int64_t to);

    std::int64_t first = 0;
    std::vector<float> left, right;

    std::int64_t size() const { return (std::int64_t) left.size(); }
    const std::vector<float>& channel (int c) const { return c == 0 ? left : right; }
};
