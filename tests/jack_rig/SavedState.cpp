#include "SavedState.h"

#include <cstdint>
#include <vector>

// Builds the header: each 32-bit value goes in as four bytes, least significant first, followed by
// the text and a terminating zero byte.
std::string encodeSavedState (const std::string& xml)
{
    constexpr std::uint32_t magicXmlNumber = 0x21324356;
    std::vector<std::uint8_t> data;
    const auto put32 = [&data] (std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.push_back ((std::uint8_t) (v >> (8 * i)));
    };
    put32 (magicXmlNumber);
    put32 ((std::uint32_t) xml.size());
    data.insert (data.end(), xml.begin(), xml.end());
    data.push_back (0);

    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // The output is the byte count and a dot, then one alphabet character per 6 bits taken from
    // the lowest bit first, with missing bits read as zero. Text of 10 bytes gives 19 bytes, so
    // 152 bits and 26 characters.
    const auto bits = data.size() * 8;
    std::string text = std::to_string (data.size()) + ".";
    for (std::size_t bit = 0; bit < bits; bit += 6)
    {
        unsigned value = 0;
        for (unsigned k = 0; k < 6 && bit + k < bits; ++k)
            value |= ((data[(bit + k) / 8] >> ((bit + k) % 8)) & 1u) << k;
        text += alphabet[value];
    }
    return text;
}
