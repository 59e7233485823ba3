#include "engine/WorkingCopyFill.h"

#include <cstring>
#include <thread>

void WorkingCopyFill::reserveLocked (int channels, int samples)
{
    channels = std::max (1, channels);
    samples = std::max (1, samples);
    if (phase.load() != idle)
        return; // the open fill keeps its buffer; the next is made once it is over

    // Taken back for a moment: when the audio thread has taken it, it is opening a fill with it.
    auto* offer = offered.exchange (nullptr);
    if (offer == nullptr && made != nullptr)
        return;

    if (made == nullptr || made->getNumChannels() != channels || capacity < samples)
    {
        // Never written before a fill copies into it: its pages are mapped only where the loop
        // is copied, so a buffer made ahead costs address space, not memory.
        made = std::make_unique<Layer> (channels, samples);
        capacity = samples;
        copiedChunks = std::make_unique<std::uint8_t[]> ((size_t) (samples / chunkSamples + 1));
    }
    offered.store (made.get());
}

std::unique_ptr<WorkingCopyFill::Layer> WorkingCopyFill::releaseLocked() noexcept
{
    std::unique_ptr<Layer> copy;
    if (target != nullptr)
    {
        // The buffer made ahead became the copy; the next reserve makes another.
        copy = std::move (made);
        capacity = 0;
    }
    else if (made != nullptr)
    {
        offered.store (made.get()); // never taken: it stays made ahead
    }
    target = nullptr;
    source = {};
    chunks = chunksCopied = cursor = 0;
    whole = false;
    phase = idle;
    return copy;
}

bool WorkingCopyFill::open (const Source& s) noexcept
{
    // Announced first, as for a pass: a thread that closes the fill meanwhile waits for this.
    busy = true;
    auto* buffer = phase.load() == idle && s.layer != nullptr && s.length >= 1 ? offered.exchange (nullptr) : nullptr;
    if (buffer == nullptr)
    {
        busy = false;
        return false;
    }
    // What reserveLocked wrote before the offer is seen here: the exchange reads its store.
    int expected = idle;
    if (buffer->getNumChannels() != s.layer->getNumChannels() || capacity < s.length || s.layer->getNumSamples() < s.length
        || ! phase.compare_exchange_strong (expected, open_))
    {
        offered.store (buffer);
        busy = false;
        return false;
    }

    // Shrinks within what was allocated: no allocation, the channels stay where they are.
    buffer->setSize (buffer->getNumChannels(), s.length, true, false, true);
    target = buffer;
    source = s;
    chunks = (s.length + chunkSamples - 1) / chunkSamples;
    std::memset (copiedChunks.get(), 0, (size_t) chunks);
    chunksCopied = 0;
    cursor = 0;
    whole = false;
    busy = false;
    return true;
}

WorkingCopyFill::Layer* WorkingCopyFill::beginWrite (int position, int count) noexcept
{
    // Announced before looking at the phase: whoever closes the fill looks at busy after
    // closing it (both sequentially consistent), so one of the two sees the other.
    busy = true;
    if (phase.load() != open_ || position < 0 || count < 0 || position + count > source.length)
    {
        busy = false;
        return nullptr;
    }
    if (! whole.load (std::memory_order_relaxed))
    {
        const int last = count > 0 ? (position + count - 1) / chunkSamples : position / chunkSamples - 1;
        for (int k = position / chunkSamples; k <= last; ++k)
            copyChunk (k);
    }
    return target;
}

void WorkingCopyFill::advance (int samples) noexcept
{
    if (whole.load (std::memory_order_relaxed))
        return;
    busy = true;
    if (phase.load() == open_)
    {
        for (int budget = std::max (1, samples / chunkSamples); budget > 0 && cursor < chunks; ++cursor)
        {
            if (copiedChunks[(size_t) cursor] == 0)
            {
                copyChunk (cursor);
                --budget;
            }
        }
    }
    busy = false;
}

void WorkingCopyFill::closeOnAudioThread() noexcept
{
    phase = closed;
}

void WorkingCopyFill::closeAndWait() noexcept
{
    phase = closed;
    while (busy.load())
        std::this_thread::yield(); // a pass or an opening is inside: a few chunks' copy
}

void WorkingCopyFill::completeClosed() noexcept
{
    if (target == nullptr)
        return;
    for (int k = 0; k < chunks; ++k)
        copyChunk (k);
}

void WorkingCopyFill::copyChunk (int chunk) noexcept
{
    if (copiedChunks[(size_t) chunk] != 0)
        return;

    const int length = source.length;
    const int from = chunk * chunkSamples;
    const int to = std::min (length, from + chunkSamples);
    const auto& layer = *source.layer;
    const int channels = std::min (target->getNumChannels(), layer.getNumChannels());
    const int fade = source.fadeSamples;

    // The same ramps the worker's copy gets from applyGainRamp, sample for sample: the gain
    // starts at its first value and adds the same step once per sample.
    const auto ramp = [] (float* d, int first, int count, int rampLength, float startGain, float endGain) {
        const auto increment = (endGain - startGain) / (float) rampLength;
        float gain = startGain;
        for (int i = 0; i < first; ++i)
            gain += increment;
        for (int i = 0; i < count; ++i)
        {
            d[i] *= gain;
            gain += increment;
        }
    };

    // The loop's run [from, to) in runs of the layer that do not wrap.
    for (int p = from; p < to;)
    {
        const int q = (int) ((((long long) p - source.shift) % length + length) % length);
        const int n = std::min (to - p, length - q);
        for (int c = 0; c < channels; ++c)
        {
            float* d = target->getWritePointer (c, p);
            std::memcpy (d, layer.getReadPointer (c, q), sizeof (float) * (size_t) n);
            if (fade > 0)
            {
                // Fade in over [0, fade), out over [fadeEnd - fade, fadeEnd) of the layer.
                if (q < fade)
                    ramp (d, q, std::min (n, fade - q), fade, 0.0f, 1.0f);
                const int outStart = source.fadeEnd - fade;
                const int lo = std::max (q, outStart), hi = std::min (q + n, source.fadeEnd);
                if (lo < hi)
                    ramp (d + (lo - q), lo - outStart, hi - lo, fade, 1.0f, 0.0f);
            }
        }
        p += n;
    }

    copiedChunks[(size_t) chunk] = 1;
    if (++chunksCopied == chunks)
        whole = true;
}
