#include "kit/Prefault.h"

#include <cstdint>
#include <utility>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace kit
{
void prefault (const juce::AudioBuffer<float>& buffer, bool partlyWritten) noexcept
{
#if JUCE_LINUX
    // Linux 5.14 and later; older systems refuse the unknown advice, and the first writes map
    // the pages as always.
    constexpr int populateWrite = 23; // MADV_POPULATE_WRITE, missing from older headers
    const auto page = (std::uintptr_t) 4096;
    // Whole pages inside each channel only: nothing outside the buffer is touched.
    const auto pagesOf = [&buffer, page] (int channel) {
        const auto begin = (std::uintptr_t) buffer.getReadPointer (channel);
        const auto first = (begin + page - 1) & ~(page - 1);
        const auto last = (begin + sizeof (float) * (std::uintptr_t) buffer.getNumSamples()) & ~(page - 1);
        return std::pair { first, last };
    };
    if (buffer.getNumChannels() == 0)
        return;
    // Memory the allocator hands out again is mapped already, and asking for its pages costs
    // more than it saves: the first page tells.
    const auto [first, last] = pagesOf (0);
    unsigned char mapped = 0;
    if (last <= first || (! partlyWritten && mincore ((void*) first, page, &mapped) == 0 && (mapped & 1) != 0))
        return;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto [from, to] = pagesOf (c);
        if (to > from)
            madvise ((void*) from, to - from, populateWrite);
    }
#else
    juce::ignoreUnused (buffer);
#endif
}
} // namespace kit
