#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/**
    The folder "Kettlewisp/KW_7_saves/" under the user's application-data folder, where the loop
    of a saved plug-in state goes, and the rules for the names of its side files.

    A side file is named "kw_7_loop_" + the writing history's tag + "_" + a hash of the loop's
    audio + ".wav". The tag is random per loop history, so two instances never name the same
    file; the hash makes repeated saves of an unchanged loop reuse one file. Side files are never
    deleted when a state is restored (a project can be reopened, reverted or compared any number
    of times); instead each history deletes its own files beyond the `filesKeptPerHistory` it
    saved most recently. Files of other histories and of earlier sessions are never deleted.

    A name read back from a saved state is outside input: it is accepted only as a bare file
    name of this folder's pattern (or as a full path naming that file inside this folder), and it
    never resolves to a link or to anything outside the folder.
*/
class LoopSavesFolder
{
public:
    static constexpr const char* namePrefix = "kw_7_loop";
    static constexpr int filesKeptPerHistory = 8;

    static juce::File getFolder();

    /** A new random tag for one history's side files. */
    static juce::String makeTag();

    /** The side-file name of a loop with the given content hash, written by the tagged history. */
    static juce::String makeFileName (const juce::String& tag, juce::uint64 contentHash);

    /** Whether name is a bare file name of the saves folder's pattern: "kw_7_loop", then at most
        64 letters, digits or '_', then ".wav". */
    static bool isSideFileName (const juce::String& name);

    /** The side file a state's "filename" names, or an invalid File when the name is refused
        (wrong pattern, another folder, a link, not a regular file). */
    static juce::File resolveStateFileName (const juce::String& name);

    /** A 64-bit hash of the samples, channel count and sample rate of a loop. */
    static juce::uint64 hashLoop (const juce::AudioBuffer<float>& loop, double sampleRate);
};
