// A soak of every thread at once, as a host with several loopers runs them for a long set: an
// audio thread at random block sizes and tempos, random actions, state saves and restores and
// editor reopenings on the message thread, and parameter automation from a host thread. It runs
// for KW7_SOAK_SECONDS (a few seconds by default; a minute under ThreadSanitizer in the test
// script; any length by hand) and checks that no output sample is ever non-finite, that the
// audio thread allocates nothing, that the sample rate can change between runs of the audio
// thread, and that a state saved at the end restores the very loop it saved.
#include <gtest/gtest.h>

#include "processor/Looper.h"
#include "processor/LooperController.h"
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/LoopComparison.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

namespace
{
constexpr int numLoopers = 3;
constexpr int maxBlock = 8192;

double soakSeconds()
{
    if (const char* s = std::getenv ("KW7_SOAK_SECONDS"))
        return std::max (1.0, std::atof (s));
    return 4.0;
}

void setPlain (Looper& looper, const char* id, float value)
{
    auto* p = looper.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** The host side of the audio thread: its own play heads, buffers and random source. */
class SoakAudioThread
{
public:
    explicit SoakAudioThread (std::array<std::unique_ptr<Looper>, numLoopers>& l) : loopers (l)
    {
        for (int i = 0; i < numLoopers; ++i)
            loopers[(size_t) i]->setPlayHead (&heads[(size_t) i]);
    }

    ~SoakAudioThread()
    {
        stop();
        for (auto& l : loopers)
            l->setPlayHead (nullptr);
    }

    void prepare (double sampleRate)
    {
        rate = sampleRate;
        for (auto& l : loopers)
            l->prepareToPlay (rate, maxBlock);
    }

    void start()
    {
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<long long> blocks { 0 };
    std::atomic<long long> nonFiniteSamples { 0 };
    std::atomic<size_t> allocations { 0 };
    std::atomic<int> tempoChanges { 0 };

private:
    void run()
    {
        // The main-thread queue registers a producer on a thread's first post: a host's audio
        // thread pays that once, before anything here is counted.
        loopers[0]->mainThreadAction->call ([] {});

        std::mt19937 random (1234);
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        std::uint32_t noise = 99;

        while (running)
        {
            const auto which = random() % numLoopers;
            auto& head = heads[which];
            const int n = 1 + (int) (random() % (random() % 8 == 0 ? maxBlock : 512));

            if (random() % 400 == 0)
            {
                head.bpm = 60.0 + (double) (random() % 120);
                ++tempoChanges;
            }
            head.playing = true;

            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float x = (float) ((noise >> 8) & 0xffff) / 65536.0f - 0.5f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, 0.7f * x);
            }

            {
                AllocationCounter counter;
                loopers[which]->processBlock (buffer, midi);
                allocations += counter.count();
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++nonFiniteSamples;

            head.advance (n, rate);
            ++blocks;

            // Roughly real time for small blocks; long blocks go at once.
            if (n < 2048)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    std::array<std::unique_ptr<Looper>, numLoopers>& loopers;
    std::array<FakePlayHead, numLoopers> heads;
    double rate = 48000.0;
    std::atomic<bool> running { false };
    std::thread thread;
};
} // namespace

TEST (Soak, everyThreadAtOnceLosesNoLoopAndNeverOutputsANonFiniteSample)
{
    std::array<std::unique_ptr<Looper>, numLoopers> loopers;
    for (auto& l : loopers)
    {
        l = std::make_unique<Looper>();
        setPlain (*l, "looq_quantize", 0.0f); // FREE, so that recordings start and end at once
    }

    SoakAudioThread audio (loopers);
    const double rates[] { 44100.0, 48000.0, 96000.0, 22050.0 };
    audio.prepare (48000.0);
    audio.start();

    // Parameter automation from a host thread.
    std::atomic<bool> automating { true };
    std::atomic<long long> automationEvents { 0 };
    std::thread host ([&] {
        std::mt19937 random (77);
        const char* const ids[] { "fb", "reverse", "loop_subdiv", "audio_thru_param", "stop_fade_length_param", "clear_fade_length_param", "metronome_on_off", "solomute_mute" };
        while (automating)
        {
            auto& l = *loopers[random() % numLoopers];
            auto* p = l.parameters.getParameter (ids[random() % std::size (ids)]);
            p->setValueNotifyingHost ((float) (random() % 1000) / 999.0f);
            ++automationEvents;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The message thread: actions, state round trips, editors, and a change of sample rate.
    const bool haveDisplay = std::getenv ("DISPLAY") != nullptr;
    std::mt19937 random (4242);
    long long actions = 0, restores = 0, editors = 0, rateChanges = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (soakSeconds());

    while (std::chrono::steady_clock::now() < end)
    {
        // A few requests between two turns of the message loop, as a busy set would make them.
        for (int burst = 0; burst < 4; ++burst)
        {
            auto& l = *loopers[random() % numLoopers];
            const auto roll = random() % 100;

            if (roll < 80)
            {
                l.controller->performAction ((ActionID) (random() % numActions), ActionSource::GUIAction);
                ++actions;
            }
            else if (roll < 90)
            {
                juce::MemoryBlock state;
                l.getStateInformation (state);
                l.setStateInformation (state.getData(), (int) state.getSize());
                ++restores;
            }
            else if (roll < 92 && haveDisplay)
            {
                std::unique_ptr<juce::AudioProcessorEditor> editor (l.createEditorIfNeeded());
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                editor.reset();
                ++editors;
            }
            else if (roll == 99)
            {
                // A host changes the device rate with its audio thread stopped.
                audio.stop();
                audio.prepare (rates[random() % std::size (rates)]);
                audio.start();
                ++rateChanges;
            }
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    automating = false;
    host.join();
    audio.stop();
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    // A re-timing still under way hands its loop over on its own once no blocks come: compared
    // before it has, the saved loop would not be the one that plays.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    for (auto& l : loopers)
        while (l->looperProc.tempoChangeHandler.isRetiming() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    for (auto& l : loopers)
        ASSERT_FALSE (l->looperProc.tempoChangeHandler.isRetiming());

    EXPECT_EQ (audio.nonFiniteSamples.load(), 0);
    EXPECT_EQ (audio.allocations.load(), 0u);
    EXPECT_GT (audio.blocks.load(), 0);

    // The loop a state saves is the loop a fresh instance restores from it, sample for sample:
    // the loop that plays, or while an overdub records (the soak may end in one) the loop as
    // last committed, since the overdub is no loop yet.
    int loopsCompared = 0;
    for (auto& l : loopers)
    {
        auto& history = l->looperProc.loopBufferHistory;
        const auto before = history.copyCommittedLayer();
        if (! history.isOverdubbing())
            ASSERT_TRUE (sameLoop (history.copyCurrentLayer(), before)) << "the loop that plays is not the one committed";
        juce::MemoryBlock state;
        l->getStateInformation (state);

        Looper restored;
        restored.prepareToPlay (l->getSampleRate(), maxBlock);
        restored.setStateInformation (state.getData(), (int) state.getSize());
        for (int i = 0; i < 5; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const auto after = restored.looperProc.loopBufferHistory.copyCurrentLayer();

        if (history.isEmpty())
            continue;
        ++loopsCompared;
        ASSERT_TRUE (sameLoop (after, before)) << "the restored loop";
    }

    std::cout << "soak: " << soakSeconds() << " s, " << audio.blocks.load() << " audio blocks, " << actions << " actions, "
              << restores << " state round trips, " << editors << " editors, " << automationEvents.load() << " automation events, "
              << audio.tempoChanges.load() << " tempo changes, " << rateChanges << " rate changes, " << loopsCompared
              << " loops compared after the last restore" << std::endl;
}
