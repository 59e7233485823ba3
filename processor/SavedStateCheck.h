#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/**
    The checks a saved plug-in state passes before the framework's XML parser sees it.

    A state comes from outside (a host's project, the standalone program's properties file,
    another machine) and the framework's parser is not built for hostile text: deep nesting
    overflows its recursion, a processing instruction followed by text never finishes, and
    invalid UTF-8 makes it read past its buffer. So a state is refused unless it is the
    framework's binary XML form (`juce::AudioProcessor::copyXmlToBinary`) whose text
    - is at most `maxStateBytes` long,
    - is valid UTF-8 without NUL or other control characters but tab, line feed and return,
    - holds no processing instruction other than a leading XML declaration, and no comment,
      CDATA section or document type (`<!`), none of which a state of ours ever holds,
    - refers only to characters XML allows (`&#...;`),
    - and nests elements at most `maxDepth` deep, with every tag closed.
*/
struct SavedStateCheck
{
    /** Far above any real state (a few kilobytes: the parameters and a file name). */
    static constexpr size_t maxStateBytes = 1 << 20;
    /** A state nests two levels (root, parameters); room for more without risking the stack. */
    static constexpr int maxDepth = 32;

    /** True when the data may be handed to `juce::AudioProcessor::getXmlFromBinary`. */
    static bool isSafeToParse (const void* data, size_t sizeInBytes) noexcept;

    /** The text checks alone, on the XML text of a state. */
    static bool isSafeText (const char* text, size_t length) noexcept;

    /** After parsing: no element of the tree names one attribute twice. The parameter tree
        would keep both, apply the first and save the last. */
    static bool hasUniqueProperties (const juce::ValueTree& tree);
};
