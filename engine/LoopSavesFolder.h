#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/**
    The folder "Kettlewisp/KW_7_saves/" under the user's application-data folder, where the loop
    of a saved plug-in state goes, and the rules for the names of its side files.

    A side file is named "kw_7_loop_" + the writing history's tag + "_" + a hash of the loop's
    audio + ".wav". The tag is random per loop history, so two instances never write the same
    name; the hash lets a save of an unchanged loop reuse the file that already holds it, in this
    session or from an earlier one, whichever history wrote it.

    Nothing deletes a side file: any one can still be named by a saved state somewhere (a
    project, an older version or a backup of it, a copy closed without saving, a host's undo
    history or autosave), and no file says which. The folder stays bounded because a save of a
    loop that is already there names the existing file instead of writing another, so only a
    loop the musician changed takes room again.

    A name read back from a saved state is outside input: only its bare file name counts (a
    state may carry the full path of another machine or an older home folder), it must have this
    folder's pattern, and it resolves only to a regular file directly inside this folder, never
    to a link or to anything outside it.
*/
class LoopSavesFolder
{
public:
    static constexpr const char* namePrefix = "kw_7_loop";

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

    /** A regular file of this folder that holds the loop with this hash (named by any tag), or
        an invalid File. */
    static juce::File findFileWithHash (juce::uint64 contentHash);

    /** A 64-bit hash of the samples, channel count and sample rate of a loop. */
    static juce::uint64 hashLoop (const juce::AudioBuffer<float>& loop, double sampleRate);
};
