#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "kit/KW7MainThreadAction.h"
#include "processor/LooperNumberManager.h"

#include <atomic>
#include <vector>

class LooperController;

/**
    The process-wide solo registry: every looper's "solomute_solo" and "looper_num" parameters
    and its controller, so that soloing one looper can make its number-mates follow and
    un-solo everyone else. Hold it through juce::SharedResourcePointer<SoloController>.

    Threads: loopers register and leave on the message thread under `lock`; the spreading
    walks the registry there too, without the lock (a solo changed on another thread is carried
    to the message thread by its SoloMuteProcessor first). The audio threads read only
    `anySolo`.
*/
class SoloController : public LooperNumberManager::Listener
{
public:
    SoloController();
    ~SoloController() override;

    void addLooper (juce::AudioProcessorValueTreeState& parameters, LooperController* controller);
    void removeLooper (juce::AudioProcessorValueTreeState& parameters);

    /** anySolo := some registered looper is soloed. */
    void updateAnySolo();

    /** The next solo change spreads to its own number only (ignored while spreading). */
    void setNonExclusive() noexcept;

    /** Drops a non-exclusive request that changed nothing and so never reached the spreading
        (ignored while spreading). */
    void clearNonExclusive() noexcept;

    /**
        Spreads a change of this looper's solo: its number-mates take the same value and,
        unless the change is non-exclusive, every other looper is un-soloed. A change that the
        spreading itself causes returns at once. `exclusive` false spreads non-exclusively
        whatever the flag says (a restored state).
    */
    void applyExclusiveSolo (juce::AudioProcessorValueTreeState& parameters, bool solo, bool exclusive = true);

    /** A looper that joins number n takes that number's solo state from its first other member. */
    void adoptSoloState (juce::AudioProcessorValueTreeState& parameters, int looperNumber);

    bool isAnySolo() const noexcept { return anySolo.load (std::memory_order_relaxed); }
    int getNumLoopers() const noexcept { return (int) loopers.size(); }

    // The solo registry takes no part in number mirroring.
    void numberParameterChanged (const juce::String&, int, float, const juce::String&) override {}
    void numberActionPerformed (ActionID, int, const juce::String&) override {}

private:
    struct Entry
    {
        juce::AudioProcessor* processor;
        juce::AudioParameterBool* solo;
        juce::RangedAudioParameter* number;
        LooperController* controller;
    };

    static int numberOf (const Entry& entry) noexcept;
    static bool isSoloed (const Entry& entry) noexcept;
    static void setSolo (const Entry& entry, bool solo);
    /** The exclusive rule's un-solo of a looper of another number. */
    static void unsoloOther (const Entry& entry);
    const Entry* find (const juce::AudioProcessorValueTreeState& parameters) const noexcept;

    juce::CriticalSection lock;
    /** In registration order: the order in which the spreading visits the loopers. */
    std::vector<Entry> loopers;
    std::atomic<bool> anySolo { false };
    bool busy = false;
    bool nonExclusive = false;

    // Closures posted to the message thread run only while the registry exists.
    KW7MainThreadAction::Guard postedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (SoloController)
};
