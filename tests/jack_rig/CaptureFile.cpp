/*
 * Loads frames [from, to) of an interleaved stereo float file into separate left and right
 * vectors, recording the first frame read.
 */
#include "CaptureFile.h"

#include <cstdio>

bool CaptureFile::read (const std::string& path, std::int64_t from, std::int64_t to)
{
    // Cleared and stamped before any check, so a failed read leaves both channels empty with first
    // equal to from.
    left.clear();
    right.clear();
    first = from;

    if (from < 0 || to < from)
        return false;

    auto* file = std::fopen (path.c_str(), "rb");

    if (file == nullptr)
        return false;

    const auto count = (std::size_t) (to - from);
    std::vector<float> interleaved (count * 2);
    // The byte offset is from × 8, so from = 1000 seeks to byte 8000; fread counts whole frames,
    // so a short file returns fewer than count and the read fails.
    const bool complete = std::fseek (file, (long) (from * 2 * (std::int64_t) sizeof (float)), SEEK_SET) == 0
                          && std::fread (interleaved.data(), sizeof (float) * 2, count, file) == count;
    std::fclose (file);

    if (! complete)
        return false;

    left.resize (count);
    right.resize (count);

    for (std::size_t i = 0; i < count; ++i)
    {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }

    return true;
}
