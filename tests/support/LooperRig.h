#pragma once

#include <gtest/gtest.h>

#include "processor/Looper.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/TestSignals.h"

#include <functional>
#include <thread>

/** A saved state's XML (null when it holds none). */
inline std::unique_ptr<juce::XmlElement> decodeState (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

/** A state made of this XML, as the processor saves it. */
inline juce::MemoryBlock encodeState (const juce::XmlElement& xml)
{
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

/** Makes the next processor built on this thread a standalone program's (a base listed before
    the rig, so that it runs before the rig builds its looper; the rig then calls
    playUnderTheStandalonePlayer()). */
struct NextProcessorIsStandalone
{
    NextProcessorIsStandalone() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone); }
};

/**
    A Looper driven block by block from a fake host transport. The input is RampSignal unless a
    test sets another; every block's input and output are kept so that tests can compare loops
    and outputs with the exact input samples.
*/
struct LooperRig
{
    using Input = std::function<void (juce::AudioBuffer<float>&, long long firstIndex)>;

    /** beforePrepare, when given, runs between construction and prepareToPlay (the standalone
        program restores its last state there). */
    explicit LooperRig (double sampleRate = 48000.0, int blockSize = 512, const std::function<void (Looper&)>& beforePrepare = {})
        : rate (sampleRate), blockSize (blockSize)
    {
        looper.setPlayHead (&head);
        if (beforePrepare)
            beforePrepare (looper);
        looper.prepareToPlay (rate, blockSize);
        // Outputs compare with the input from the first sample: no fade-in after start-up.
        looper.soloMute->jumpToTarget();
    }

    ~LooperRig() { looper.setPlayHead (nullptr); }

    /** The standalone program's audio player as the play head: it gives a position with time
        only (no tempo, meter, musical position or playing flag), so the processor's own tempo
        is the tempo. Also ends NextProcessorIsStandalone's choice for the processors after. */
    void playUnderTheStandalonePlayer()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        head.bpm.reset();
        head.numerator.reset();
        head.ppq.reset();
        head.hasPlayingFlag = false;
    }

    /** Sets a parameter from its plain value (a choice's index, a bool's 0 or 1). */
    void set (const char* id, float value)
    {
        auto* p = looper.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void setChoice (const char* id, int index) { set (id, static_cast<float> (index)); }

    TransportManager& transport() { return looper.looperProc.transportManager; }
    LoopBufferHistory& history() { return looper.looperProc.loopBufferHistory; }
    LooperProc& engine() { return looper.looperProc; }

    /** Silence in place of the ramp. */
    static void silence (juce::AudioBuffer<float>& b, long long) { b.clear(); }

    /** One block of n samples (the prepared size when n is negative; 0 is an empty block). On
        the audio thread when set, with its allocations counted into audioThreadAllocations. */
    juce::AudioBuffer<float>& process (int n = -1)
    {
        n = n >= 0 ? n : blockSize;
        lastInput.setSize (2, n, false, false, true);
        input (lastInput, index);
        output.makeCopyOf (lastInput, true);

        if (onAudioThread)
        {
            warmUpQueueForOtherThreads();
            std::thread audio ([this] {
                AllocationCounter counter;
                looper.processBlock (output, midi);
                audioThreadAllocations += counter.count();
            });
            audio.join();
            if (! messageThreadStalled)
                drain();
        }
        else
        {
            looper.processBlock (output, midi);
        }

        head.advance (n, rate);
        index += n;
        return output;
    }

    void processBlocks (int count, int n = -1)
    {
        for (int i = 0; i < count; ++i)
            process (n);
    }

    /** A first loop of blocks x blockSize samples, stopped by a second Record press; with
        "looq_quantize" FREE it is exactly that long. */
    void recordFreeLoop (int blocks)
    {
        transport().armRecording (false);
        processBlocks (blocks);
        transport().stopRecording (false, false);
    }

    /** Blocks until the input index reaches target (the last block is shortened to land on it). */
    void processUntil (long long target)
    {
        while (index < target)
            process (static_cast<int> (std::min<long long> (blockSize, target - index)));
    }

    /** The main-thread queue allocates a producer slot the first time any thread but the
        message thread posts to it (later threads reuse it); a real audio thread pays this once,
        in its first post. Done here, outside the counted blocks. */
    void warmUpQueueForOtherThreads()
    {
        if (queueWarmedUp)
            return;
        queueWarmedUp = true;
        std::thread ([this] { looper.mainThreadAction->call ([] {}); }).join();
        drain();
    }

    /** Fills the main-thread queue from another thread, as a busy process does while the
        message thread is held up: what the audio thread posts next is dropped until a drain. */
    void fillMainThreadQueue()
    {
        std::thread ([this] {
            for (int i = 0; i < 1100; ++i)
                looper.mainThreadAction->call ([] {});
        }).join();
    }

    /** Runs the closures the audio thread handed to the message thread. */
    void drain() { looper.mainThreadAction->drain(); }

    /** The input sample at an absolute index, channel 0. */
    float inputAt (long long i) const
    {
        juce::AudioBuffer<float> one (2, 1);
        input (one, i);
        return one.getSample (0, 0);
    }

    /** The loop that plays is the input from firstInput on, length samples, with the commit's
        linear edge fades of fade samples (exact where the gain is 1). */
    testing::AssertionResult loopIsInputWithEdgeFades (long long firstInput, int length, int fade)
    {
        const auto loop = history().copyCurrentLayer();
        if (loop.getNumSamples() != length)
            return testing::AssertionFailure() << "loop length " << loop.getNumSamples() << ", expected " << length;
        for (int i = 0; i < length; ++i)
        {
            const float x = inputAt (firstInput + i);
            float gain = 1.0f;
            if (i < fade)
                gain = static_cast<float> (i) / static_cast<float> (fade);
            else if (i >= length - fade)
                gain = 1.0f - static_cast<float> (i - (length - fade)) / static_cast<float> (fade);

            const float y = loop.getSample (0, i);
            if (gain == 1.0f ? y != x : std::abs (y - x * gain) > 1e-5f)
                return testing::AssertionFailure() << "loop sample " << i << " is " << y << ", input " << firstInput + i << " x gain is " << x * gain;
        }
        return testing::AssertionSuccess();
    }

    Looper looper;
    FakePlayHead head;
    double rate;
    int blockSize;
    long long index = 0;
    Input input = [] (juce::AudioBuffer<float>& b, long long first) { RampSignal::fill (b, first); };
    juce::AudioBuffer<float> lastInput, output;
    juce::MidiBuffer midi;
    bool onAudioThread = false;
    // With onAudioThread: the message thread is held up (a host loading, a modal dialog), so
    // nothing the audio thread posts runs until a test drains the queue itself.
    bool messageThreadStalled = false;
    bool queueWarmedUp = false;
    size_t audioThreadAllocations = 0;
};
