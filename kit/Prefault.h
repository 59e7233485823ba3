#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kit
{
/**
    Maps the pages under a fresh buffer's channels, writable, in one system call before the
    buffer is first written.

    Touching fresh memory costs a fault per page, and for a loop of a minute or more that is most
    of the time it takes to fill the buffer, more than reading or converting the samples; the
    system maps the same pages in a fraction of that time when asked for all of them at once.
    Only for a buffer whose every sample is about to be written (the pages are committed), and
    not for the audio thread (a system call). Nothing happens where the system cannot do it; the
    buffer's contents are not changed, so another thread may be writing it meanwhile.

    A buffer whose first page is mapped already is taken for memory the allocator handed out
    again, and left alone, unless partlyWritten says that its writing has begun.
*/
void prefault (const juce::AudioBuffer<float>& buffer, bool partlyWritten = false) noexcept;
} // namespace kit
