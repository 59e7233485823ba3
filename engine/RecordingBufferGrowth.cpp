#include "engine/RecordingBufferGrowth.h"

#include <cstdint>
#include <thread>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace
{
/** Asks for large pages under a fresh buffer's channels before it is first written. Touching
    fresh memory costs a fault per page, and that is most of a growth step's time (tens of times
    the copy on a virtual machine); large pages make it a fraction. Only advice: nothing changes
    when the system declines. */
void adviseLargePages (juce::AudioBuffer<float>& buffer) noexcept
{
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
    const auto page = (std::uintptr_t) 4096;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto begin = (std::uintptr_t) buffer.getWritePointer (c);
        const auto first = (begin + page - 1) & ~(page - 1);
        const auto last = (begin + sizeof (float) * (std::uintptr_t) buffer.getNumSamples()) & ~(page - 1);
        if (last > first)
            madvise ((void*) first, last - first, MADV_HUGEPAGE);
    }
#else
    juce::ignoreUnused (buffer);
#endif
}
} // namespace

RecordingBufferGrowth::RecordingBufferGrowth (LayerPublisher& p, juce::SpinLock& w, const std::atomic<bool>& e,
                                              const std::atomic<double>& r) noexcept
    : publisher (p), writeLock (w), empty (e), sampleRate (r)
{
}

//==============================================================================
// Policy

double RecordingBufferGrowth::wallClock() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

double RecordingBufferGrowth::getRecordingRate() const noexcept
{
    return std::max (rate.load (std::memory_order_relaxed), getSampleRate());
}

bool RecordingBufferGrowth::recordingBufferNeedsGrowth (int length, int position) const noexcept
{
    // The audio thread never waits for growth: the worker must have made the next buffer before
    // this one fills. It gets a few seconds besides the time its last step took (most of which
    // goes into the fresh memory's first touch), at the rate the recording actually comes.
    const double lead = leadSeconds + 2.0 * lastStepSeconds.load (std::memory_order_relaxed);
    const double left = (double) length - (double) position;
    return left < getRecordingRate() * lead;
}

int RecordingBufferGrowth::getGrownRecordingLength (int length, int position, int maxLayerSamples) const noexcept
{
    // The lead and one step beyond what was recorded, so that the next step is asked for a step
    // from now; and at least a sixteenth, so that the copies of a long recording add up to a few
    // times its length instead of growing with its square.
    const double lead = leadSeconds + 2.0 * lastStepSeconds.load (std::memory_order_relaxed);
    const double ahead = (double) std::max (0, position) + getRecordingRate() * (lead + stepSeconds);
    const double grown = std::max (ahead, (double) length + length / 16);
    return (int) std::min (grown, (double) maxLayerSamples);
}

//==============================================================================
// What was recorded

void RecordingBufferGrowth::noteRecorded (int position, int count) noexcept
{
    const int end = position + count;
    if (position < recordedEnd.load (std::memory_order_relaxed))
    {
        // Written again behind the end (a restart): an adoption copies from here. Always stored,
        // even when lower already, so that the worker's reset, which reads it, sees these
        // samples in its copy or leaves them to the adoption.
        int lowest = lowestRewrite.load (std::memory_order_relaxed);
        while (! lowestRewrite.compare_exchange_weak (lowest, std::min (lowest, position), std::memory_order_acq_rel))
        {
        }
    }
    if (end > recordedEnd.load (std::memory_order_relaxed))
        recordedEnd.store (end, std::memory_order_release);
    measureRate (count);
}

void RecordingBufferGrowth::measureRate (int count) noexcept
{
    constexpr double window = 0.1;
    const double now = clock();
    // The first write, or one after a pause (between recordings, a stalled host): a new window,
    // so that the time in between counts as no rate at all.
    if (windowStart < 0.0 || now - lastNote > 1.0)
    {
        windowStart = now;
        windowSamples = 0;
    }
    lastNote = now;
    windowSamples += count;
    const double span = now - windowStart;
    if (span < window)
        return;
    const double measured = (double) windowSamples / span;
    const double old = rate.load (std::memory_order_relaxed);
    // Up at once, down by a tenth of the difference per window.
    rate.store (measured >= old ? measured : old + 0.1 * (measured - old), std::memory_order_relaxed);
    windowStart = now;
    windowSamples = 0;
}

//==============================================================================
// The hand-over

bool RecordingBufferGrowth::replaceRecordingLayerLocked (Layers& layers, int newLength)
{
    // One hand-over at a time: one still on its way is withdrawn (or, taken already, settled).
    settleGrowthLocked (true, layers);
    if (! isEmpty() || newLength < 1 || layers.size() != 1)
        return false;

    // Announced before looking at `empty` again; an audio-thread commit sets `empty` before it
    // looks at this flag, so either this copy stops or that commit leaves the layer alone.
    growthCopying = true;
    if (! isEmpty())
    {
        growthCopying = false;
        return false;
    }

    auto& old = layers.front();
    // The first recording writes forward from sample 0: everything before `from` is final and
    // the audio thread only writes at or after it, except for a restart. Only that part is
    // copied here; what the recording writes behind `from` from now on is noted in lowestRewrite
    // for the adoption, and a recording in its first moments, which may still restart, is left
    // to the adoption whole: this copy never reads samples the audio thread may be writing.
    lowestRewrite.exchange (std::numeric_limits<int>::max(), std::memory_order_acq_rel);
    const int recorded = std::min (recordedEnd.load (std::memory_order_acquire), newLength);
    const int from = recorded < restartReachSeconds * getSampleRate() ? 0 : recorded;
    auto fresh = std::make_unique<Layer> (old->getNumChannels(), newLength);
    adviseLargePages (*fresh);
    // Raw reads: the buffer object's own bookkeeping belongs to the audio thread, which writes it.
    for (int c = 0; c < fresh->getNumChannels(); ++c)
    {
        float* dest = fresh->getWritePointer (c);
        if (c < old->getNumChannels())
            juce::FloatVectorOperations::copy (dest, old->getReadPointer (c), from);
        juce::FloatVectorOperations::clear (dest + from, newLength - from);
    }
    growthCopying = false;

    if (publisher.drivesTheAudio() || ! publisher.audioHasRun())
    {
        // This thread drives the audio and is between blocks, or no audio has run yet (before
        // the first block after prepare): nothing to hand over.
        const juce::SpinLock::ScopedLockType write (writeLock);
        const int end = std::min (recordedEnd.load(), newLength);
        for (int c = 0; c < fresh->getNumChannels() && c < old->getNumChannels(); ++c)
            if (end > from)
                fresh->copyFrom (c, from, *old, c, from, end - from);
        publisher.retireLocked (std::exchange (old, std::move (fresh)));
        publisher.publish (old.get());
        return true;
    }

    // The audio thread takes the buffer at the start of its next block, or at once when it
    // reaches the end of the one it records into. Nobody waits for it here: it may be this
    // very moment's message thread, inside a block, waiting for structureLock.
    offeredFrom = from;
    offeredLayer = fresh.get();
    offeredBuffer = std::move (fresh);
    offerState.store (offered);
    return true;
}

bool RecordingBufferGrowth::growRecordingLayerLocked (Layers& layers, int newLength)
{
    const double start = clock();
    const bool grown = replaceRecordingLayerLocked (layers, newLength);
    if (grown)
        lastStepSeconds.store (std::max (0.0, clock() - start), std::memory_order_relaxed);
    return grown;
}

void RecordingBufferGrowth::settleGrowthLocked (bool withdraw, Layers& layers)
{
    int state = offerState.load();
    if (state == idle || (state == offered && ! withdraw))
        return;
    if (state == offered)
    {
        if (offerState.compare_exchange_strong (state, idle))
        {
            offeredLayer = nullptr;
            publisher.retireLocked (std::move (offeredBuffer));
            return;
        }
    }
    // The audio thread is taking it, or has decided.
    while ((state = offerState.load()) == taking)
        std::this_thread::yield();
    if (state == adopted && layers.size() == 1)
        publisher.retireLocked (std::exchange (layers.front(), std::move (offeredBuffer)));
    else
        publisher.retireLocked (std::move (offeredBuffer)); // refused: the loop was committed meanwhile
    offeredLayer = nullptr;
    offerState = idle;
}

void RecordingBufferGrowth::adoptOfferedLayer() noexcept
{
    if (offerState.load (std::memory_order_relaxed) != offered)
        return;
    int expected = offered;
    if (! offerState.compare_exchange_strong (expected, taking))
        return;

    auto* fresh = offeredLayer.load();
    auto* old = publisher.getAudioLayer();
    // A first loop that was committed meanwhile keeps the buffer it ended in.
    if (! isEmpty() || fresh == nullptr || old == nullptr)
    {
        offerState = refused;
        return;
    }

    // Copy what was recorded while the worker prepared the buffer, and what a restart wrote
    // again behind where its copy ended.
    const int from = std::max (0, std::min (offeredFrom.load(), lowestRewrite.load()));
    const int end = std::min (recordedEnd.load(), fresh->getNumSamples());
    if (end > from)
        for (int c = 0; c < fresh->getNumChannels() && c < old->getNumChannels(); ++c)
            fresh->copyFrom (c, from, *old, c, from, end - from);

    publisher.publish (fresh);
    offerState = adopted;
}

bool RecordingBufferGrowth::takeGrownRecordingBuffer (int length) noexcept
{
    // Never waits: a wait here is a dropout. Growth is asked for well ahead, so only
    // audio that runs many times faster than real time, or a worker held up for seconds, gets
    // here before the grown buffer: the recording then ends at this length, whole and unpadded,
    // and the owner reports it.
    adoptOfferedLayer();
    return publisher.getAudioLayer()->getNumSamples() > length;
}

bool RecordingBufferGrowth::offerEmptyLocked (int channels, int length)
{
    if (auto* offered = offeredEmpty.load())
    {
        if (offered->getNumSamples() == length && offered->getNumChannels() == channels)
            return true;
        if (! offeredEmpty.compare_exchange_strong (offered, nullptr))
            return false; // taken this moment
        publisher.retireLocked (std::move (emptyBuffer));
    }
    auto fresh = std::make_unique<Layer> (channels, length);
    fresh->clear();
    emptyBuffer = std::move (fresh);
    offeredEmpty = emptyBuffer.get();
    return true;
}

RecordingBufferGrowth::Layer* RecordingBufferGrowth::takeEmpty() noexcept
{
    auto* fresh = offeredEmpty.exchange (nullptr);
    if (fresh != nullptr)
    {
        int state = offered;
        offerState.compare_exchange_strong (state, refused);
    }
    return fresh;
}
