#include "engine/RetroActiveLoopStarter.h"

#include "engine/LoopStartCorrection.h"
#include "engine/LooperProc.h"
#include "engine/TransportManager.h"

RetroActiveLoopStarter::RetroActiveLoopStarter (LooperProc& e, TransportManager& t, LoopStartCorrection& c)
    : engine (&e), transport (&t), correction (&c)
{
}

RetroActiveLoopStarter::~RetroActiveLoopStarter() = default;

void RetroActiveLoopStarter::prepare (double sampleRate, int newBlockSize)
{
    blockSize = juce::jmax (1, newBlockSize);
    ringLength = juce::jmax (1, static_cast<int> (sampleRate * 300.0 / 1000.0));
    for (auto& ring : rings)
        ring.data.assign (static_cast<size_t> (ringLength), 0.0f);
    writePosition = 0;
    scratch.setSize (2, ringLength);
    correction->ensureSize (ringLength);
    candidateOffset = noCandidate;
    lookBackWindow = juce::jmin (blockSize, ringLength);
}

void RetroActiveLoopStarter::setLookBackWindow (int windowSamples) noexcept
{
    lookBackWindow = juce::jmax (blockSize, juce::jmin (windowSamples, ringLength));
}

void RetroActiveLoopStarter::setCandidateOffset (int offset) noexcept
{
    // Ages stop growing long before they could wrap.
    candidateOffset = juce::jmax (offset, noCandidate);
}

void RetroActiveLoopStarter::pushToRing (const juce::AudioBuffer<float>& block, int startSample, int count) noexcept
{
    const int n = block.getNumSamples();
    startSample = juce::jlimit (0, n, startSample);
    if (count < 0)
        count = n - startSample;
    count = juce::jmin (count, n - startSample);
    if (count <= 0 || ringLength <= 0)
        return;

    setCandidateOffset (candidateOffset - count);

    // Only the newest ringLength samples of a long run fit.
    const int skip = juce::jmax (0, count - ringLength);
    const int stored = count - skip;
    const int from = startSample + skip;
    const int channels = juce::jmin (2, block.getNumChannels());

    for (int c = 0; c < 2; ++c)
    {
        // A mono block fills both rings alike.
        const float* source = block.getReadPointer (channels > 0 ? juce::jmin (c, channels - 1) : 0, from);
        float* data = rings[c].data.data();
        const int first = juce::jmin (stored, ringLength - writePosition);
        std::copy (source, source + first, data + writePosition);
        std::copy (source + first, source + stored, data);
    }
    writePosition = (writePosition + stored) % ringLength;
}

bool RetroActiveLoopStarter::splice (int count, int numChannels) noexcept
{
    if (transport->getState() == TransportState::Recording)
        return false;
    // The rings hold ringLength samples: an older candidate cannot be spliced.
    if (count <= 0 || count > ringLength || count > scratch.getNumSamples())
        return false;

    transport->startRecording();

    // The run that ends at the write position, in two pieces when it passes the ring's start.
    const int start = (writePosition - count + ringLength) % ringLength;
    const int first = juce::jmin (count, ringLength - start);
    juce::ignoreUnused (numChannels); // the rings always hold two channels
    juce::AudioBuffer<float> preRoll (scratch.getArrayOfWritePointers(), 2, count);
    for (int c = 0; c < 2; ++c)
    {
        preRoll.copyFrom (c, 0, rings[c].data.data() + start, first);
        if (count > first)
            preRoll.copyFrom (c, first, rings[c].data.data(), count - first);
    }

    // Recorded like a block of input: the pre-roll becomes the loop's first count samples and
    // the playhead moves past it. (The engine also plays the loop into the scratch; unused.)
    engine->process (preRoll, 0, count, true, false);
    return true;
}

RetroActiveLoopStarter::Result RetroActiveLoopStarter::process (const juce::AudioBuffer<float>& block, bool startNow, int b)
{
    const int n = block.getNumSamples();
    Result result;
    int pushedUpTo = 0; // samples of this block already in the rings

    if (startNow)
    {
        // The candidate's age at the start point must be below the window measured from the
        // start of the block (both taken as unsigned, so an age below 0 never matches).
        const long long age = -(static_cast<long long> (candidateOffset) + b);
        const long long limit = static_cast<long long> (lookBackWindow) - b;
        if (age >= 0 && age < limit)
        {
            if (b < 0)
            {
                // No start point in this block: the recording starts now with the audio from one
                // sample before the candidate to the block's end, when the rings still hold it.
                if (age + n <= ringLength)
                {
                    pushToRing (block, 0, -1);
                    pushedUpTo = n;
                    result.matched = splice (-(candidateOffset + b), block.getNumChannels());
                }
            }
            else
            {
                // The transport starts the recording at b itself; the candidate is remembered
                // as the start correction.
                pushToRing (block, 0, b);
                pushedUpTo = b;
                splice (-(candidateOffset + b), block.getNumChannels());
                result.matched = true;
            }
        }
    }

    result.startOffset = candidateOffset;
    pushToRing (block, pushedUpTo, -1);

    const int r = findStart (block);
    if (r >= 0)
        setCandidateOffset (r - n - getStartLead());

    return result;
}
