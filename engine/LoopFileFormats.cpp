/*
 * Keeps one process-wide format manager, filled on demand with WAV as the default and then AIFF,
 * and finds a format by a file's extension.
 */
#include "engine/LoopFileFormats.h"

juce::AudioFormatManager& getLoopFileFormats()
{
    static juce::AudioFormatManager audioFormats;
    return audioFormats;
}

void registerLoopFileFormats()
{
    auto& audioFormats = getLoopFileFormats();
    // Already filled: registering again would list each format twice.
    if (audioFormats.getNumKnownFormats() > 0)
        return;
    audioFormats.registerFormat (new juce::WavAudioFormat(), true);
    audioFormats.registerFormat (new juce::AiffAudioFormat(), false);
}

void clearLoopFileFormats()
{
    getLoopFileFormats().clearFormats();
}

juce::AudioFormat* findLoopFileFormat (const juce::File& file)
{
    // The extension is what follows the last '.' of the file name; a name without one has none.
    const auto name = file.getFileName();
    if (! name.containsChar ('.'))
        return nullptr;
    // Keeps the dot, so "take.1.wav" gives ".wav", the form the formats' extension lists hold; the
    // match below ignores case.
    const auto extension = name.fromLastOccurrenceOf (".", true, false);

    registerLoopFileFormats();
    auto& audioFormats = getLoopFileFormats();
    for (int i = 0; i < audioFormats.getNumKnownFormats(); ++i)
    {
        auto* format = audioFormats.getKnownFormat (i);
        if (format->getFileExtensions().contains (extension, true))
            return format;
    }
    return nullptr;
}
