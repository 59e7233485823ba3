#pragma once

#include "engine/AudioThruManager.h"
#include "engine/BufferWriteFunction.h"
#include "engine/LoopBufferHistory.h"
#include "engine/LoopLengthManager.h"
#include "engine/MidiSliceSettings.h"
#include "engine/RecordingFinisher.h"
#include "engine/TempoChangeHandler.h"
#include "engine/TransportManager.h"

/**
    One looper's audio engine. On the audio thread it records the first loop, overdubs onto an
    existing loop (existing samples x feedback + input), plays the loop forward or backward
    through the audio-thru rule, and jumps to a slice of the loop on a MIDI note.

    The block is worked through in passes; a pass ends at the loop end, at the end of the block,
    at the end of the scratch (playing backward or recording) or, while a direction change is
    pending, at the next subdivision boundary, so that every wrap and every settled reverse falls
    between two passes.

    Playing forward, `playhead` is the next sample to be heard. Playing backward, the samples
    heard are those just behind it: from playhead p a backward pass plays p-1, p-2, ... and
    leaves the playhead at the last sample it played.
*/
class LooperProc : public TransportManager::Listener
{
public:
    explicit LooperProc (juce::AudioProcessorValueTreeState& parameters);
    ~LooperProc() override;

    /** Message thread, before audio starts. */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /** Audio thread: the first note-on of the block (velocity above 0, any channel) moves the
        playhead to a slice of the loop; note 28 is the loop start. Ignored while recording. */
    void processMidi (const MidiSliceSettings& settings, const juce::MidiBuffer& midi, bool isRecording);

    /** Audio thread: reads, writes and advances over [startSample, endSample). isRecording holds
        for the block; the direction follows the transport pass by pass (isReversed is the
        direction at the start of the block, kept for the caller's symmetry). */
    void process (juce::AudioBuffer<float>& buffer, int startSample, int endSample, bool isRecording, bool isReversed);

    /** The growing length of a first loop while it records, else the loop length (0 when empty). */
    int getLoopLengthSamples() const;

    /** Message thread: an empty loop and a stopped transport. */
    void clear();

    /** Audio thread (the end of a fade to clear): an empty loop and a stopped transport at once,
        by swapping in the empty recording buffer the history made ahead; a recording under way
        is dropped. False, nothing changed, when no such buffer was made. */
    bool clearOnAudioThread() noexcept;

    // TransportManager::Listener
    void recordingStarted() override;
    void recordingStopped (bool final, bool master) override;
    void isEmpty (bool& empty) override;
    void claimRecordingEnd (bool final, bool& claimed) override;

    /** Takes the end of the recording under way for the calling thread, the loop to end at
        `position`: false when another thread took it first (see recordingEnd). */
    bool claimRecordingEnd (int position) noexcept;

    /** How the loop joins the output: the audio-thru rule for the current transport state. */
    const BufferWriteFunction& getWriteFunction() const noexcept;

    /** Written by the audio thread and, at a commit, by the message thread: both move it by a
        difference (see movePlayhead), so that neither undoes the other's move. */
    std::atomic<int> playhead { 0 };

    /** Moves the playhead to target, given that it was at `from` when target was worked out:
        whatever the audio thread has played since then is kept. */
    void movePlayhead (int from, int target) noexcept { playhead.fetch_add (target - from); }
    /** Passes whose input was not recorded because the history's write lock was busy. */
    std::atomic<int> skippedWrites { 0 };
    juce::AudioProcessorValueTreeState& parameters;
    TransportManager transportManager;
    AudioThruManager audioThruManager;
    LoopBufferHistory loopBufferHistory;
    LoopLengthManager loopLengthManager;
    /** "fb" (0 to 1), copied in by the processor before each block. */
    float feedback = 1.0f;
    /** Ends first loops and commits recordings. */
    RecordingFinisher recordingFinisher;
    /** Re-times the loop after a tempo change. */
    TempoChangeHandler tempoChangeHandler { loopBufferHistory, transportManager, playhead, parameters };

    /** Audio thread, at the start of every block before a recording may start in it: a
        re-timed loop that is ready takes over (see TempoChangeHandler::takeOver), and the
        passes that follow fade from the old loop into it. */
    void takeOverRetimedLoop() noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

private:
    /** Where a pass reads the loop samples it plays: the layer, or the hold of a waiting overdub. */
    struct LoopRun
    {
        const juce::AudioBuffer<float>* buffer;
        int start;
    };
    /** at: where the pass's samples lie in the layer; position: where they lie in the loop
        (the two differ while the layer is read through a rotation still to be made). */
    LoopRun writeBlock (juce::AudioBuffer<float>& layer, const juce::AudioBuffer<float>& source, int a, int at, int position, int n, bool backward) noexcept;
    /** dest := dest x feedback + the pass's input on channel c (reversed for a backward pass;
        what is not a finite number as 0). */
    void mixInput (float* dest, const juce::AudioBuffer<float>& source, int c, int a, int n, bool backward) noexcept;
    void readBlock (const juce::AudioBuffer<float>& layer, juce::AudioBuffer<float>& buffer, int a, int position, int n, bool backward) noexcept;
    /** readBlock during the crossfade from the old loop into a re-timed one. */
    void readBlockFading (const juce::AudioBuffer<float>& layer, juce::AudioBuffer<float>& buffer, int a, int position, int n, bool backward) noexcept;
    void endFade() noexcept;
    /** seen: the playhead as the pass read it; from: the position the pass started at. */
    void advancePlayhead (int seen, int from, int n, int length, bool firstLoop, bool backward);
    bool isDirectionChangePending() const noexcept;
    /** Whether a first recording's buffer of this length may still grow. */
    bool firstLoopMayGrow (int length) const noexcept;
    /** The loop's length in this layer (audio thread): its buffer's, or a fixed first loop's
        own length inside a longer buffer. */
    int loopLengthIn (const juce::AudioBuffer<float>& layer) noexcept;
    /** Audio thread: where another thread's stop has taken the end of the first loop that still
        records here (its commit not landed yet), or -1. This thread's own end of a first loop
        commits before it returns, so a taken end that finds the history empty is another's. */
    int firstLoopEndTakenElsewhere() const noexcept;

    // The recording's end, once a thread has taken it: the position the loop ends at, -1 while
    // nobody has. A first loop can be ended at once by a stop on the message thread and by the
    // audio thread reaching the end of its buffer or its fixed length; each would commit it at
    // the playhead it read, the second over the first's loop. Whoever takes this first ends the
    // recording; the other follows. Cleared when a recording starts.
    std::atomic<int> recordingEnd { -1 };


    int numChannels = 2;
    double sampleRate = 48000.0;
    int blockSize = 512;

    // Holds the loop's samples of a backward pass, reversed, before they join the output.
    juce::AudioBuffer<float> reversedLoop;

    // The crossfade from the old loop into a re-timed one (audio thread only): the old loop
    // (pinned by the history until endFade), where it plays on, and how far the fade has come.
    const juce::AudioBuffer<float>* fadeFrom = nullptr;
    int fadePosition = 0, fadeDone = 0, fadeLength = 480;
    juce::AudioBuffer<float> fadeScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperProc)
};
