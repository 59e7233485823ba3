#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/**
    The boundaries where outside bytes enter the program, each as one function that takes any
    bytes: the fuzzers call them, and the ordinary suite replays every stored input through them.

    A target returns normally for any input that is refused or handled; it aborts (so that the
    fuzzer and the replay test see it) when the program would hand on a result that must never
    happen: a non-finite output sample, or a loop that appears out of a refused file.
    Every target assumes a JUCE message manager on the calling thread and a private
    $XDG_CONFIG_HOME, which the fuzzer's and the test's mains provide.
*/
namespace fuzz
{
using Target = void (*) (const std::uint8_t* data, std::size_t size);

struct NamedTarget
{
    const char* name;
    Target run;
};

/** Every target, by the name of its corpus folder under tests/fuzz/corpus. */
const std::vector<NamedTarget>& allTargets();

/** Finds a target by name; nullptr when there is none. */
Target findTarget (const std::string& name);

/** Writes the seed inputs of every target (a real saved state, a short loop file, a settings
    file, a few host event sequences) below `folder`, one sub-folder per target. */
void writeSeedCorpus (const std::string& folder);

/** Ends the targets' shared objects before JUCE shuts down. */
void shutdown();
} // namespace fuzz
