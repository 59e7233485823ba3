#include "engine/LoopSavesFolder.h"

#include "kit/AppDataFolder.h"

#include <cstring>

#include <sys/stat.h>

juce::File LoopSavesFolder::getFolder()
{
    return kit::getUserApplicationDataFolder().getChildFile ("Kettlewisp/KW_7_saves");
}

juce::String LoopSavesFolder::makeTag()
{
    return juce::Uuid().toString().substring (0, 16);
}

juce::String LoopSavesFolder::makeFileName (const juce::String& tag, juce::uint64 contentHash)
{
    return juce::String (namePrefix) + "_" + tag + "_" + juce::String::toHexString ((juce::int64) contentHash).paddedLeft ('0', 16) + ".wav";
}

bool LoopSavesFolder::isSideFileName (const juce::String& name)
{
    const juce::String prefix (namePrefix);
    if (! name.startsWith (prefix) || ! name.endsWith (".wav"))
        return false;
    const auto middle = name.substring (prefix.length(), name.length() - 4);
    return middle.length() <= 64
        && middle.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

namespace
{
bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** The tag of a name this folder's writer makes ("kw_7_loop_" tag "_" 16 hex digits ".wav"), or
    an empty text for any other name. */
juce::String tagOf (const juce::String& name)
{
    const auto prefix = juce::String (LoopSavesFolder::namePrefix) + "_";
    if (! LoopSavesFolder::isSideFileName (name) || ! name.startsWith (prefix))
        return {};
    const auto middle = name.substring (prefix.length(), name.length() - 4);
    const auto tag = middle.upToLastOccurrenceOf ("_", false, false);
    const auto hash = middle.fromLastOccurrenceOf ("_", false, false);
    if (tag.isEmpty() || hash.length() != 16 || ! hash.containsOnly ("0123456789abcdef"))
        return {};
    return tag;
}
} // namespace

juce::File LoopSavesFolder::resolveStateFileName (const juce::String& name)
{
    // Only the bare name counts, looked up in this folder: a path that names another folder
    // (another machine's, an older home folder) still finds its file here, and nothing outside
    // this folder is ever read.
    const auto bare = name.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    if (! isSideFileName (bare))
        return {};

    // Only a regular file of its own: no link (which could lead out of the folder), no pipe or
    // device (which could block or never end).
    const auto file = getFolder().getChildFile (bare);
    return isRegularFile (file) ? file : juce::File();
}

juce::File LoopSavesFolder::findFileWithHash (juce::uint64 contentHash)
{
    const auto hash = juce::String::toHexString ((juce::int64) contentHash).paddedLeft ('0', 16);
    auto found = getFolder().findChildFiles (juce::File::findFiles, false, juce::String (namePrefix) + "_*_" + hash + ".wav");
    found.sort();
    for (const auto& file : found)
        if (tagOf (file.getFileName()).isNotEmpty() && isRegularFile (file))
            return file;
    return {};
}

juce::uint64 LoopSavesFolder::hashLoop (const juce::AudioBuffer<float>& loop, double sampleRate)
{
    constexpr juce::uint64 k = 0x9E3779B97F4A7C15ull;
    auto mix = [] (juce::uint64 h, juce::uint64 word) noexcept {
        h = (h ^ word) * k;
        return h ^ (h >> 31);
    };

    juce::uint64 rateBits = 0;
    std::memcpy (&rateBits, &sampleRate, sizeof (rateBits));
    juce::uint64 h = mix (mix (0x243F6A8885A308D3ull, rateBits), (juce::uint64) loop.getNumChannels());
    h = mix (h, (juce::uint64) loop.getNumSamples());

    for (int c = 0; c < loop.getNumChannels(); ++c)
    {
        // Four lanes so that the multiplications of neighbouring words overlap.
        const auto* bytes = reinterpret_cast<const char*> (loop.getReadPointer (c));
        const size_t size = (size_t) loop.getNumSamples() * sizeof (float);
        juce::uint64 lanes[4] { h, h ^ 1, h ^ 2, h ^ 3 };
        size_t i = 0;
        for (; i + 32 <= size; i += 32)
        {
            juce::uint64 w[4];
            std::memcpy (w, bytes + i, sizeof (w));
            for (int l = 0; l < 4; ++l)
                lanes[l] = mix (lanes[l], w[l]);
        }
        for (; i < size; i += 4)
        {
            juce::uint32 w = 0;
            std::memcpy (&w, bytes + i, sizeof (w));
            lanes[0] = mix (lanes[0], w);
        }
        for (auto lane : lanes)
            h = mix (h, lane);
    }
    return h;
}
