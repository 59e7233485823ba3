#pragma once

#include "engine/ParameterHelpers.h"
#include "kit/LinearSmoothedGain.h"
#include "kit/KW7MainThreadAction.h"
#include "processor/SoloController.h"

class LooperController;

/**
    Mutes and solos the looper's output, exclusively or not, across the instances of a process.

    On the audio thread it turns "solomute_mute", "solomute_solo" and the registry's any-solo
    flag into a gain on the whole output: a linear 25 ms ramp on every change, exact silence
    (the buffer cleared) once muted. A change of "solomute_solo" is spread to the other loopers
    through the process-wide SoloController on the message thread; a change made on any other
    thread (a host automating from its audio thread) is carried there first.
*/
class SoloMuteProcessor : private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr const char* muteParamID = "solomute_mute";
    static constexpr const char* soloParamID = "solomute_solo";
    static constexpr double rampSeconds = 0.025;

    static void addParameters (ParameterList& params);

    SoloMuteProcessor (juce::AudioProcessorValueTreeState& parameters, LooperController* controller);
    ~SoloMuteProcessor() override;

    /** Message thread, before audio starts: the gain jumps to its target, no ramp. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** The gain takes its target at once, skipping the fade-in that follows start-up (message
        thread, while no block is processed; tests that compare output with input from the
        first sample use it). */
    void jumpToTarget() noexcept;

    /** Audio thread: no allocation, no lock. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Muted, or another looper is soloed while this one is not. */
    bool isSilenced() const noexcept { return computeTarget() == 0.0f; }

    /** While a saved state is restored, its solo value is taken as it stands: it un-solos no
        other looper (several soloed instances restored one after the other all stay soloed),
        while number-mates still follow. */
    void setRestoring (bool isRestoring) noexcept { restoring = isRestoring; }

    SoloController& getSoloController() noexcept { return *soloRegistry; }

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    float computeTarget() const noexcept;

    juce::AudioProcessorValueTreeState& parameters;
    juce::AudioParameterBool* muteParameter = nullptr;
    juce::AudioParameterBool* soloParameter = nullptr;
    kit::LinearSmoothedGain gain;
    float targetGain = 0.0f;
    double sampleRate = 44100.0;
    double rampLength = 0.0;
    bool restoring = false;
    juce::SharedResourcePointer<SoloController> soloRegistry;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    // Last: solo changes carried to the message thread are dropped once this stage is gone.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE (SoloMuteProcessor)
};
