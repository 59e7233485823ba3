#include "engine/LooperProc.h"

#include "engine/SharedSamples.h"

#include <cmath>
#include <cstring>

LooperProc::LooperProc (juce::AudioProcessorValueTreeState& params)
    : parameters (params),
      transportManager (params),
      audioThruManager (transportManager, params),
      loopLengthManager (loopBufferHistory, transportManager, params),
      recordingFinisher (*this, params)
{
    transportManager.addListener (this);
    prepare (sampleRate, blockSize, numChannels);
}

LooperProc::~LooperProc()
{
    transportManager.removeListener (this);
}

void LooperProc::prepare (double newSampleRate, int newBlockSize, int newNumChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    blockSize = std::max (1, newBlockSize);
    numChannels = std::max (1, newNumChannels);
    // A loop that exists keeps its duration and pitch on a device at another rate.
    loopBufferHistory.resample (loopBufferHistory.getSampleRate(), sampleRate);
    loopBufferHistory.setFormat (numChannels, sampleRate);
    transportManager.reversedInput.setSize (numChannels, blockSize);
    reversedLoop.setSize (numChannels, blockSize);
    fadeScratch.setSize (numChannels, blockSize);
    fadeLength = std::max (1, (int) std::lround (TempoChangeHandler::fadeSeconds * sampleRate));
    fadeFrom = nullptr; // the audio thread is held: a fade under way is ended by its job
    recordingFinisher.prepare (sampleRate);
}

//==============================================================================

const BufferWriteFunction& LooperProc::getWriteFunction() const noexcept
{
    return audioThruManager.getWriteFunction();
}

//==============================================================================

void LooperProc::processMidi (const MidiSliceSettings& settings, const juce::MidiBuffer& midi, bool isRecording)
{
    if (isRecording)
        return;

    const LoopBufferHistory::AudioBlock block (loopBufferHistory);
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (! message.isNoteOn()) // velocity 0 is a note-off
            continue;

        const int subdivision = settings.subdivision != nullptr ? (int) std::round (settings.subdivision->load()) : 1;
        const double quarterNotes = std::pow (2.0, subdivision - 1);
        const double sliceSamples = 60.0 / settings.tempo * settings.sampleRate * quarterNotes;
        if (! std::isfinite (sliceSamples) || sliceSamples < 1.0 || sliceSamples > (double) std::numeric_limits<int>::max())
            return;

        const long long slice = (long long) sliceSamples;
        const long long length = loopBufferHistory.getAudioView().length;
        const long long slices = (length - 1) / slice + 1;
        long long k = message.getNoteNumber() - 28;
        while (k > slices)
            k -= slices;
        // The slice count's note is the loop's end, which is its start: k x slice would lie
        // past the end, and with a short last slice wrap to a point inside the loop.
        if (k == slices)
            k = 0;
        if (k >= 0)
            playhead = (int) std::min<long long> (k * slice, std::numeric_limits<int>::max());
        return; // only the first note-on of a block counts
    }
}

bool LooperProc::isDirectionChangePending() const noexcept
{
    const auto r = transportManager.getReverseState();
    return r == ReverseState::BackwardPending || r == ReverseState::ForwardPending;
}

void LooperProc::process (juce::AudioBuffer<float>& buffer, int a, int b, bool isRecording, bool isReversed)
{
    juce::ignoreUnused (isReversed);
    a = std::max (a, 0);
    b = std::min (b, buffer.getNumSamples());
    if (a >= b)
        return;
    const int blockSamples = b - a;

    const LoopBufferHistory::AudioBlock block (loopBufferHistory);
    const int scratchSamples = std::min (transportManager.reversedInput.getNumSamples(), reversedLoop.getNumSamples());
    // Asked inside this block: a fade the job has ended meanwhile no longer reads the old loop,
    // which stays alive until this block ends.
    if (fadeFrom != nullptr && ! tempoChangeHandler.isFading())
        fadeFrom = nullptr;

    bool endedPastItsEnd = false;
    while (a < b)
    {
        loopBufferHistory.adoptWaitingLayer(); // before the layer is read for this pass
        const auto view = loopBufferHistory.getAudioView();
        auto* layer = view.layer;
        // Once another thread's stop has taken the first loop's end, the loop is as long as that
        // stop made it, although its commit has not landed: this thread plays it so and records
        // no more (what it wrote would wrap onto the loop's start, which that commit copies).
        const int endTaken = firstLoopEndTakenElsewhere();
        int length = std::min (view.length, loopLengthIn (*layer));
        if (endTaken >= 0)
            length = std::min (length, std::max (endTaken, LoopBufferHistory::minimumLoopSamples));
        if (length < 1 || scratchSamples < 1)
            return;

        const int seen = playhead.load();
        int position = seen;
        if (position >= length && ! endedPastItsEnd && endTaken < 0 && transportManager.getState() == TransportState::Recording
            && loopBufferHistory.isEmpty())
        {
            // A stop read the playhead on the message thread and cut the first loop to the next
            // grid point, but this thread had recorded past that point before the new length
            // landed. The loop ends there now, as it would have on time, and plays on from where
            // the time since then puts it; wrapping round instead would record a second pass
            // over the loop's start.
            endedPastItsEnd = true;
            playhead.fetch_add (length - seen); // the commit reads the loop end
            if (! transportManager.stopRecordingAtLoopEnd (true))
            {
                // A stop on the message thread took the loop's end meanwhile: the next pass plays
                // the loop as that stop ends it.
                playhead.fetch_add (seen - length);
                continue;
            }
            const auto committedView = loopBufferHistory.getAudioView();
            const int committed = std::min (committedView.length, loopLengthIn (*committedView.layer));
            const int next = playhead.load() - length + (position - length);
            playhead = committed > 0 ? ((next % committed) + committed) % committed : 0;
            continue;
        }
        // Into the loop, also from below: a first loop cut back to its last grid point on the
        // message thread, while this thread had already wrapped into the shorter loop, leaves
        // the playhead a loop length below it (both took the length off). Clamping to 0 would
        // play the loop late by the distance past the grid point, on every pass.
        if (position >= length || position < 0)
            position = (int) (((long long) position % length + length) % length);

        // The state is read again in every pass: once a recording has ended inside this block
        // (a first loop reaching its end), the rest of the block is not written into the loop.
        const bool recordingNow = isRecording && transportManager.getState() == TransportState::Recording && endTaken < 0;
        const bool firstLoop = transportManager.getState() == TransportState::Recording && loopBufferHistory.isEmpty() && endTaken < 0;
        const bool backward = ! firstLoop && transportManager.isPlayingBackward();

        int n = b - a;
        if (backward)
        {
            if (position == 0)
                position = length; // the samples just behind the loop start are its last ones
            n = std::min ({ n, position, scratchSamples });
        }
        else
        {
            n = std::min (n, length - position);
            if (recordingNow)
                n = std::min (n, scratchSamples);
        }

        if (isDirectionChangePending())
        {
            // End the pass on the next subdivision boundary, where the change settles.
            const int s = transportManager.grid.getSubdivisionSamples (sampleRate);
            if (s > 0)
            {
                const int r = position % s;
                n = std::min (n, backward ? (r == 0 ? s : r) : s - r);
            }
        }

        // The loop's sample p is the layer's (p - shift) mod length: a pass ends where that wraps,
        // so that it reads one run of the layer.
        const auto inLayer = [&] (int p) { return (int) ((((long long) p - view.shift) % length + length) % length); };
        if (view.shift != 0)
            n = backward ? std::min (n, inLayer (position - 1) + 1) : std::min (n, length - inLayer (position));
        const int start = backward ? position - n : position;
        const int at = view.shift != 0 ? inLayer (start) : start;
        const auto run = recordingNow ? writeBlock (*layer, buffer, a, at, start, n, backward) : LoopRun { layer, at };
        readBlock (*run.buffer, buffer, a, run.start, n, backward);
        advancePlayhead (seen, position, n, length, firstLoop, backward);
        a += n;
    }
    // An overdub that makes its own working copy copies some more of it in every block.
    loopBufferHistory.advanceWaitingCopy (blockSamples);
}

LooperProc::LoopRun LooperProc::writeBlock (juce::AudioBuffer<float>& layer, const juce::AudioBuffer<float>& source, int a, int at, int position, int n, bool backward) noexcept
{
    const int scratchChannels = transportManager.reversedInput.getNumChannels();
    if (loopBufferHistory.isOverdubWaiting())
    {
        // The overdub makes its own working copy as it records: the pass's loop samples are copied
        // into it first, then overdubbed and played from there. The copy is in loop order.
        if (auto* copy = loopBufferHistory.beginWaitingWrite (position, n))
        {
            const int channels = std::min ({ copy->getNumChannels(), source.getNumChannels(), scratchChannels });
            for (int c = 0; c < channels; ++c)
                mixInput (copy->getWritePointer (c, position), source, c, a, n, backward);
            loopBufferHistory.endWaitingWrite();
            return { copy, position };
        }
        if (loopBufferHistory.isOverdubWaiting())
            return { &layer, at };
        // The history took the copy over meanwhile: it is the layer this pass read (it played
        // from the pass before on), and is written as any overdub's below.
    }

    // The only lock the audio thread touches: one try; when busy this pass is not recorded.
    if (! loopBufferHistory.writeLock.tryEnter())
    {
        skippedWrites.fetch_add (1, std::memory_order_relaxed);
        return { &layer, at };
    }
    if (! loopBufferHistory.canWriteAudioLayer())
    {
        loopBufferHistory.writeLock.exit();
        return { &layer, at };
    }

    const int channels = std::min ({ layer.getNumChannels(), source.getNumChannels(), scratchChannels });
    for (int c = 0; c < channels; ++c)
        mixInput (layer.getWritePointer (c, at), source, c, a, n, backward);
    loopBufferHistory.noteWritten (at, n);
    loopBufferHistory.writeLock.exit();
    return { &layer, at };
}

void LooperProc::mixInput (float* dest, const juce::AudioBuffer<float>& source, int c, int a, int n, bool backward) noexcept
{
    const float* in = source.getReadPointer (c, a);

    // Input that is not a finite number never reaches the loop: it would stay in it. NaN and
    // infinity have an exponent of all ones, which the carry below turns into the top bit.
    std::uint32_t flags = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, in + i, sizeof bits);
        flags |= (bits & 0x7f800000u) + 0x00800000u;
    }
    const bool clean = (flags & 0x80000000u) == 0;

    if (backward || ! clean)
    {
        float* tmp = transportManager.reversedInput.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const float x = in[backward ? n - 1 - i : i];
            tmp[i] = std::isfinite (x) ? x : 0.0f;
        }
        in = tmp;
    }

    // One pass instead of a multiply and an add over the loop: the same two roundings per
    // sample. The feedback is a local, which the compiler need not reload after each store.
    // The loop's samples are shared with the waveform view, which reads the layer as it is
    // written (see SharedSamples); the input is this thread's own.
    const float gain = feedback;
    for (int i = 0; i < n; ++i)
        SharedSamples::store (dest + i, SharedSamples::load (dest + i) * gain + in[i]);
}

void LooperProc::takeOverRetimedLoop() noexcept
{
    const LoopBufferHistory::AudioBlock block (loopBufferHistory);
    const bool stopped = transportManager.getState() == TransportState::Stopped;
    // A stopped or cleared loop has nothing to fade; a fade the job ended is over.
    if (fadeFrom != nullptr && (stopped || loopBufferHistory.isEmpty() || ! tempoChangeHandler.isFading()))
        endFade();
    else if (fadeFrom == nullptr && tempoChangeHandler.isFading())
        tempoChangeHandler.fadeEnded(); // a prepare dropped the fade while it ran

    const auto takeover = tempoChangeHandler.takeOver (stopped);
    if (takeover.from != nullptr)
    {
        fadeFrom = takeover.from;
        fadePosition = takeover.position;
        fadeDone = 0;
    }
}

void LooperProc::endFade() noexcept
{
    fadeFrom = nullptr;
    tempoChangeHandler.fadeEnded();
}

void LooperProc::readBlockFading (const juce::AudioBuffer<float>& layer, juce::AudioBuffer<float>& buffer, int a, int position, int n, bool backward) noexcept
{
    const auto& write = getWriteFunction();
    const int channels = std::min ({ layer.getNumChannels(), buffer.getNumChannels(), fadeScratch.getNumChannels() });
    const int oldLength = fadeFrom->getNumSamples();
    const int oldChannels = fadeFrom->getNumChannels();
    const int chunk = fadeScratch.getNumSamples();
    const float pi = juce::MathConstants<float>::pi;
    if (oldLength < 1 || oldChannels < 1 || chunk < 1)
    {
        endFade();
        readBlock (layer, buffer, a, position, n, backward);
        return;
    }

    // Both loops in the order they are heard: the new one from this pass's position, the old
    // one from where it played on since the hand-over, each forward or backward as the pass.
    for (int done = 0; done < n; done += chunk)
    {
        const int m = std::min (chunk, n - done);
        for (int c = 0; c < channels; ++c)
        {
            const float* now = layer.getReadPointer (c, position);
            const float* old = fadeFrom->getReadPointer (std::min (c, oldChannels - 1));
            float* mixed = fadeScratch.getWritePointer (c);
            for (int i = 0; i < m; ++i)
            {
                const int k = done + i;
                const float x = backward ? now[n - 1 - k] : now[k];
                const long long at = backward ? (long long) fadePosition - 1 - k : (long long) fadePosition + k;
                const float y = old[(at % oldLength + oldLength) % oldLength];
                const int step = fadeDone + k;
                const float g = step < fadeLength ? 0.5f - 0.5f * std::cos (pi * ((float) step + 0.5f) / (float) fadeLength) : 1.0f;
                mixed[i] = y + g * (x - y);
            }
            write (buffer, c, a + done, mixed, m, 1.0f);
        }
    }

    fadeDone += n;
    const long long next = backward ? (long long) fadePosition - n : (long long) fadePosition + n;
    fadePosition = (int) ((next % oldLength + oldLength) % oldLength);
    if (fadeDone >= fadeLength)
        endFade();
}

void LooperProc::readBlock (const juce::AudioBuffer<float>& layer, juce::AudioBuffer<float>& buffer, int a, int position, int n, bool backward) noexcept
{
    if (fadeFrom != nullptr)
    {
        readBlockFading (layer, buffer, a, position, n, backward);
        return;
    }
    const auto& write = getWriteFunction();
    const int channels = std::min (layer.getNumChannels(), buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float* loop = layer.getReadPointer (c, position);
        if (backward)
        {
            // Reversed in a scratch, so that the input already in the output stays as it was.
            float* tmp = reversedLoop.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                tmp[i] = loop[n - 1 - i];
            loop = tmp;
        }
        write (buffer, c, a, loop, n, 1.0f);
    }
}

void LooperProc::advancePlayhead (int seen, int from, int n, int length, bool firstLoop, bool backward)
{
    // By the difference from what this pass read: a commit on the message thread that moved the
    // playhead meanwhile (by its own difference) keeps its move, and this pass's steps count too.
    int to = backward ? from - n : from + n;
    playhead.fetch_add (to - seen);
    if (! backward && to >= length)
    {
        if (firstLoop && firstLoopMayGrow (length) && loopBufferHistory.takeGrownRecordingBuffer (length))
        {
            // The recording goes on into the grown buffer, from where it is.
        }
        else if (! firstLoop || transportManager.stopRecordingAtLoopEnd (true)) // commits with the playhead at the loop end
        {
            playhead.fetch_sub (length);
            to -= length;
        }
        // Otherwise a stop on the message thread has taken the first loop's end meanwhile,
        // shorter than this buffer: the next pass wraps the position into it.
    }

    if (isDirectionChangePending())
    {
        const int s = transportManager.grid.getSubdivisionSamples (sampleRate);
        if (s > 0 && (to % s == 0 || from / s != to / s))
            transportManager.resolvePendingReverse();
    }

    recordingFinisher.trackGrid (n, to);

    if (firstLoop && transportManager.getState() == TransportState::Recording)
    {
        const int current = loopBufferHistory.getAudioLayer()->getNumSamples();
        // A fixed first loop longer than its buffer (the tempo changed as it began) asks at once.
        const bool needed = loopBufferHistory.fixedRecordingLength.load() > current
                            || loopBufferHistory.recordingBufferNeedsGrowth (current, playhead.load());
        if (needed && firstLoopMayGrow (current))
            loopBufferHistory.requestRecordingBufferGrowth();
    }
}

bool LooperProc::firstLoopMayGrow (int length) const noexcept
{
    // A fixed length grows its buffer up to that length, also after a stop asked to end it:
    // the length was set when the recording started, whatever the buffer was then.
    if (const int fixed = loopBufferHistory.fixedRecordingLength.load(); fixed > 0 && ! transportManager.isMaster())
        return length < fixed;
    const bool mayGrow = transportManager.isMaster()
                         || (loopBufferHistory.getMaxLengthSeconds() <= 0.0 && ! loopBufferHistory.finishing.load());
    return mayGrow && length < loopBufferHistory.getMaxLayerSamples();
}

int LooperProc::loopLengthIn (const juce::AudioBuffer<float>& layer) noexcept
{
    const int buffer = layer.getNumSamples();
    if (loopBufferHistory.isEmpty())
    {
        // A fixed first loop ends at its own length, which a buffer made for another tempo may
        // exceed (the history's worker trims it after the loop ended).
        const int fixed = loopBufferHistory.fixedRecordingLength.load();
        return transportManager.getState() == TransportState::Recording && fixed > 0 && ! transportManager.isMaster()
                   ? std::min (buffer, fixed)
                   : buffer;
    }
    // A fixed first loop that ended in a longer buffer is read at its length through the
    // history's view (getAudioView) until the trimmed layer replaces that buffer.
    return buffer;
}

//==============================================================================

void LooperProc::recordingStarted()
{
    recordingEnd = -1; // before the state says Recording: a stop of this recording may take its end
    if (loopBufferHistory.isEmpty())
    {
        // A fixed first loop is as long as "loop_length" is at the tempo in force now, in this
        // block: the buffer, made ahead for the tempo before, grows or is trimmed to it.
        const double seconds = loopBufferHistory.getMaxLengthSeconds();
        const double samples = seconds * loopBufferHistory.getSampleRate();
        const bool fixed = seconds > 0.0 && std::isfinite (samples) && ! transportManager.isMaster();
        loopBufferHistory.fixedRecordingLength = fixed ? juce::jlimit (1, std::max (1, loopBufferHistory.getMaxLayerSamples()), (int) samples) : -1;
    }
    loopBufferHistory.beginOverdubLayer(); // a first recording has no layer to leave behind
}

void LooperProc::recordingStopped (bool final, bool master)
{
    const bool wasEmpty = loopBufferHistory.isEmpty();
    // A stop that ends the recording took its end at the playhead it read (claimRecordingEnd);
    // what this thread may have played since belongs to the loop that plays on.
    const int position = final || master ? recordingEnd.load() : playhead.load();

    if (wasEmpty && (final || master))
        loopBufferHistory.fixedRecordingLength = -1;

    if (! final && ! master)
    {
        recordingFinisher.finishRecording (wasEmpty, position);
        return;
    }

    // An overdub that ends exactly on the loop start (playhead 0) is still a recording to keep;
    // only a first loop with nothing in it is dropped.
    if (wasEmpty && position == 0)
        return;

    recordingFinisher.commitRecording (master, wasEmpty, position);
}

void LooperProc::isEmpty (bool& empty)
{
    empty = loopBufferHistory.isEmpty();
}

void LooperProc::claimRecordingEnd (bool final, bool& claimed)
{
    // A stop that lets the recording run on ends nothing itself, but once another thread has
    // ended it there is nothing left to let run on.
    if (final ? ! claimRecordingEnd (std::max (0, playhead.load())) : recordingEnd.load() >= 0)
        claimed = false;
}

bool LooperProc::claimRecordingEnd (int position) noexcept
{
    int open = -1;
    return recordingEnd.compare_exchange_strong (open, position);
}

int LooperProc::firstLoopEndTakenElsewhere() const noexcept
{
    if (transportManager.getState() != TransportState::Recording || ! loopBufferHistory.isEmpty())
        return -1;
    return recordingEnd.load();
}

int LooperProc::getLoopLengthSamples() const
{
    if (loopBufferHistory.isEmpty())
        return transportManager.getState() == TransportState::Recording ? playhead.load() : 0;
    return loopBufferHistory.getLayerLength();
}

void LooperProc::clear()
{
    loopBufferHistory.clear();
    transportManager.stop();
}

bool LooperProc::clearOnAudioThread() noexcept
{
    if (! loopBufferHistory.clearOnAudioThread())
        return false;
    transportManager.stopForClear();
    playhead = 0;
    return true;
}
