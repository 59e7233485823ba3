#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class LooperProc;
class LoopStartCorrection;
class TransportManager;

/**
    Keeps the last 300 ms of input in rings and the latest start candidate (a transient or a
    grid point) found in it. When a recording is armed and the candidate is young enough, the
    recording starts at once and the audio since the candidate becomes the loop's first samples.

    The candidate's position is counted relative to the rings' write position: -(its age in
    pushed samples). Audio thread except prepare.
*/
class RetroActiveLoopStarter
{
public:
    RetroActiveLoopStarter (LooperProc& engine, TransportManager& transport, LoopStartCorrection& correction);
    virtual ~RetroActiveLoopStarter();

    /** Message thread: rings of 300 ms (zeroed), scratch, no candidate. */
    virtual void prepare (double sampleRate, int blockSize);

    /** The index of a start candidate inside the block, or -1. */
    virtual int findStart (const juce::AudioBuffer<float>& block) = 0;

    /** How many samples before the candidate that findStart just found the start belongs. */
    virtual int getStartLead() const noexcept { return 0; }

    struct Result
    {
        bool matched = false;
        int startOffset = 0;
    };

    /** Feeds the rings with the block, starts the recording from a young candidate when
        startNow (startSample: where the transport starts in this block, or -1), and looks for a
        new candidate. */
    Result process (const juce::AudioBuffer<float>& block, bool startNow, int startSample);

    /** Stores count samples of the block from startSample (count -1: to the block's end). A run
        longer than the rings keeps its last 300 ms; the candidate ages by the whole run. */
    void pushToRing (const juce::AudioBuffer<float>& block, int startSample, int count) noexcept;

    /** Starts the recording with the count samples that end at the write position as its first
        samples. Does nothing (false) when the transport already records or the rings do not
        hold that many samples. */
    bool splice (int count, int numChannels) noexcept;

    /** lookBackWindow := max(blockSize, min(windowSamples, ringLength)). */
    void setLookBackWindow (int windowSamples) noexcept;

    /** A new candidate at that offset from the write position (clamped at noCandidate). */
    void setCandidateOffset (int offset) noexcept;

    /** Forgets the candidate: it is not passed on to a later recording. */
    void resetCandidate() noexcept { candidateOffset = noCandidate; }

    int getCandidateOffset() const noexcept { return candidateOffset; }
    /** The candidate's age in samples (huge when there is none). */
    long long getCandidateAge() const noexcept { return -static_cast<long long> (candidateOffset); }
    int getLookBackWindow() const noexcept { return lookBackWindow; }
    int getRingLength() const noexcept { return ringLength; }
    int getBlockSize() const noexcept { return blockSize; }

    /** Older than any window: an offset that can never start a recording. */
    static constexpr int noCandidate = -(1 << 30);

protected:
    LooperProc* engine;
    TransportManager* transport;
    LoopStartCorrection* correction;

    int candidateOffset = noCandidate;
    int lookBackWindow = 0;

private:
    struct Ring
    {
        std::vector<float> data; // ringLength samples, written once; a splice reads in two pieces
    };

    Ring rings[2];
    int writePosition = 0;
    int ringLength = 0;
    juce::AudioBuffer<float> scratch;
    int blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (RetroActiveLoopStarter)
};
