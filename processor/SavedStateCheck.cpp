/*
 * Screens a saved state before XML parsing. isSafeToParse reads the binary header, limits the text
 * length to the bytes present and hands the text to isSafeText. isSafeText runs the UTF-8 and
 * character-reference scans over the whole text, then walks the tags counting nesting depth.
 * hasUniqueProperties is a separate check on the tree once it has been parsed.
 */
#include "processor/SavedStateCheck.h"

#include <cstdint>
#include <cstring>
#include <set>

namespace
{
// The framework's binary XML form: a magic number, the text's length, the text.
constexpr uint32_t magicXmlNumber = 0x21324356;

uint32_t readLittleEndian32 (const unsigned char* p) noexcept
{
    // Byte 0 is least significant: bytes 01 02 00 00 give 0x201, which is 513.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

bool isAllowedCharacter (uint32_t c) noexcept
{
    // Below space, only tab, line feed and return pass; above it, the surrogates D800 to DFFF and
    // the values FFFE and FFFF are excluded.
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    return (c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/** Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, and only the
    characters XML allows. */
bool isValidText (const unsigned char* s, size_t length) noexcept
{
    size_t i = 0;
    while (i < length)
    {
        const uint32_t lead = s[i];
        if (lead < 0x80)
        {
            if (! isAllowedCharacter (lead))
                return false;
            ++i;
            continue;
        }

        int extra = 0;
        uint32_t c = 0, smallest = 0;
        // The lead byte's bit pattern gives how many continuation bytes follow and the smallest
        // code point that sequence length may encode.
        if ((lead & 0xE0) == 0xC0) { extra = 1; c = lead & 0x1F; smallest = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; c = lead & 0x0F; smallest = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; c = lead & 0x07; smallest = 0x10000; }
        else return false;

        // Refused when fewer than extra bytes remain after the lead, because the sequence is cut
        // off.
        if (length - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const uint32_t next = s[i + (size_t) k];
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        // This refuses overlong forms: C0 80 decodes to 0, which is below 0x80. C3 A9 decodes to
        // 0xE9 and passes.
        if (c < smallest || ! isAllowedCharacter (c))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

/** Every character reference ("&#65;", "&#x41;") must name a character XML allows; the
    framework's parser accumulates the digits without a bound. */
bool hasOnlyAllowedCharacterReferences (const char* text, size_t length) noexcept
{
    // The loop stops one before the end because each match looks at two characters.
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#')
            continue;
        size_t j = i + 2;
        const bool hex = j < length && (text[j] == 'x' || text[j] == 'X');
        if (hex)
            ++j;
        uint32_t value = 0;
        int digits = 0;
        for (; j < length && text[j] != ';'; ++j, ++digits)
        {
            const char d = text[j];
            int v = -1;
            if (d >= '0' && d <= '9') v = d - '0';
            else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
            // At most eight digits are accepted, so the value fits in 32 bits in either base;
            // eight hex digits reach FFFFFFFF at most.
            if (v < 0 || digits >= 8)
                return false;
            value = value * (hex ? 16u : 10u) + (uint32_t) v;
        }
        // A reference with no ';' before the end, or with no digits, is refused; "&#x41;" gives 65
        // and passes.
        if (j >= length || digits == 0 || ! isAllowedCharacter (value))
            return false;
        i = j;
    }
    return true;
}

/** Skips a leading XML declaration ("<?xml ...?>"), which the framework writes itself. */
size_t skipDeclaration (const char* text, size_t length) noexcept
{
    constexpr const char* start = "<?xml";
    // Seven characters is the shortest possible declaration, "<?xml?>".
    if (length < 7 || std::memcmp (text, start, 5) != 0 || ! (text[5] == ' ' || text[5] == '?'))
        return 0;
    for (size_t i = 5; i + 1 < length; ++i)
    {
        if (text[i] == '<' || text[i] == '>')
            return 0; // not a declaration after all: the tag scan refuses it
        if (text[i] == '?' && text[i + 1] == '>')
            return i + 2;
    }
    return 0;
}
} // namespace

bool SavedStateCheck::isSafeToParse (const void* data, size_t sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes + 9)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian32 (bytes) != magicXmlNumber)
        return false;

    // The framework parses the smaller of the stated length and the bytes that follow.
    const auto stated = readLittleEndian32 (bytes + 4);
    // A stated length that does not fit a positive signed 32-bit value is refused.
    if (stated == 0 || stated > 0x7fffffffu)
        return false;
    // A stated length of 100 with 50 bytes in all parses 42 bytes.
    const size_t length = stated < sizeInBytes - 8 ? (size_t) stated : sizeInBytes - 8;
    return isSafeText (reinterpret_cast<const char*> (bytes + 8), length);
}

bool SavedStateCheck::isSafeText (const char* text, size_t length) noexcept
{
    if (text == nullptr || length == 0 || length > maxStateBytes)
        return false;
    if (! isValidText (reinterpret_cast<const unsigned char*> (text), length)
        || ! hasOnlyAllowedCharacterReferences (text, length))
        return false;

    int depth = 0;
    size_t i = skipDeclaration (text, length);
    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (i + 1 >= length)
            return false;

        const char next = text[i + 1];
        // After the leading declaration is skipped, any further processing instruction or "<!"
        // construct is refused.
        if (next == '?' || next == '!')
            return false;

        // A tag runs to the first '>' outside quoted attribute values.
        size_t end = i + 1;
        char quote = 0;
        for (; end < length; ++end)
        {
            const char c = text[end];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            else if (c == '<')
                return false;
        }
        // A tag with no closing '>' refuses the text.
        if (end >= length)
            return false;

        // Only counts are compared; tag names are not matched. "<a><b/></a>" rises to depth 1,
        // stays there for the self-closing tag and ends at 0.
        if (next == '/')
        {
            if (--depth < 0)
                return false;
        }
        else if (text[end - 1] != '/' && ++depth > maxDepth)
        {
            return false;
        }
        i = end + 1;
    }
    // An element left open refuses the text.
    return depth == 0;
}

bool SavedStateCheck::hasUniqueProperties (const juce::ValueTree& tree)
{
    std::set<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (! names.insert (tree.getPropertyName (i).toString()).second)
            return false;
    // The depth is bounded by isSafeText.
    for (const auto& child : tree)
        if (! hasUniqueProperties (child))
            return false;
    return true;
}
