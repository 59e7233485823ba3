#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/**
    The process-wide list of loop-file formats, `audioFormats`: WAV first, then AIFF.

    Message thread only. `registerLoopFileFormats` fills the list when it is empty (every
    loop-file function calls it first); every processor's destructor empties it again with
    `clearLoopFileFormats`, and the next use refills it. It is emptied at process exit too.
*/
juce::AudioFormatManager& getLoopFileFormats();

void registerLoopFileFormats();
void clearLoopFileFormats();

/** The registered format that claims the file's extension, or none. */
juce::AudioFormat* findLoopFileFormat (const juce::File& file);
