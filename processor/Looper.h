#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

#include "kit/GlobalPluginSettings.h"
#include "kit/PluginBase.h"
#include "kit/PluginLogger.h"
#include "engine/FadeManager.h"
#include "engine/LooperProc.h"
#include "engine/MetronomeProcessor.h"
#include "engine/MidiSliceSettings.h"
#include "engine/RetroActiveLoopStartManager.h"
#include "processor/ActionOnBeat.h"
#include "kit/KW7MainThreadAction.h"
#include "processor/LinkInterface.h"
#include "processor/LoopNotice.h"
#include "processor/LooperController.h"
#include "processor/SoloMuteProcessor.h"

/**
    The looper's audio processor: one per plug-in instance, the single processor of the
    standalone program. Both deliverables create it through createPluginFilter().
*/
class Looper : public kit::PluginBase<Looper>
{
public:
    Looper();
    ~Looper() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processStereoBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Logged when a state is refused: it does not decode, fails the checks of
        SavedStateCheck, or is not a state of this processor. Nothing is restored then. */
    static constexpr const char* badStateLine = "Unable to restore the plugin state: the data is not a valid state";

    /** setStateInformation, saying whether the data was a state this processor could take
        (false: nothing was restored). Message thread. */
    bool restoreState (const void* data, int sizeInBytes);

    /** getStateInformation, saying whether the state is whole: false when the looper has a loop
        that could not be written, which the state then leaves out (the log and `loopNotice`
        say why, the notice until a save succeeds). The host's main thread, or another thread
        a host saves on; never the audio thread. */
    bool saveState (juce::MemoryBlock& destData);

    /** Texts of the log lines and notices about the saved loop; each is followed by the file's
        name or, for a save, what failed. */
    static constexpr const char* loopNotFoundText = "The saved loop could not be restored: this file is missing from the saves folder: ";
    static constexpr const char* loopUnreadableText = "The saved loop could not be restored: this file cannot be read as a loop: ";
    static constexpr const char* loopUnnamedText = "The saved loop could not be restored: the saved state names no file for it";
    static constexpr const char* loopNotSavedText = "The loop could not be saved with the plug-in state: ";

    /** The editor's notice of a save that left the loop out: that the host's saved project
        lacks the loop, then what failed, in the words of the loop history's writer. */
    static constexpr const char* loopNotInProjectText = "The loop is NOT in the saved project: ";
    static constexpr const char* loopNotInProjectAdvice = ". Save again once that is put right.";
    static juce::String loopNotInProjectNotice (const juce::String& whyNot) { return loopNotInProjectText + whyNot + loopNotInProjectAdvice; }

    /** Five lines naming the build, the system and the wrapper; logged at construction. */
    juce::String getDiagnosticsInfo();

    /** The settings file shared by every instance and both deliverables. */
    static juce::File getSettingsFile();

    /** Where and how the processor's log files are written (the standalone program writes its
        start-up failures there too). */
    static const kit::PluginLogger::Settings& getLoggerSettings();

    /** Refreshes the position record from the play head for a block of numSamples. */
    void updateTransport (int numSamples);

    /** The message thread's reaction to the host's transport stopping. */
    void handleHostTransportStopped();

    const juce::AudioPlayHead::CurrentPositionInfo& getPositionInfo() const noexcept { return positionInfo; }

    /** The standalone program's own tempo: its grid and quantised loop lengths follow it while
        Link is not active (its audio player gives no tempo). Typed by the musician in the
        settings panel and kept with the state. Any thread. */
    double getOwnTempo() const noexcept { return ownTempo.load (std::memory_order_relaxed); }

    /** Takes a tempo from minOwnTempo to maxOwnTempo BPM (Link's own limits); false, and the
        tempo kept, for anything else. */
    bool setOwnTempo (double bpm) noexcept;

    static constexpr double minOwnTempo = 20.0;
    static constexpr double maxOwnTempo = 999.0;

    /** The state's root attribute that keeps the standalone program's own tempo. */
    static constexpr const char* ownTempoAttribute = "own_tempo";

    /** The sample rate from prepareToPlay, then the tempo of the last block: for the editor's
        waveform view, which reads them on the message thread. */
    std::array<std::atomic<double>, 2> sampleRateAndTempo { { 48000.0, 120.0 } };

private:
    kit::PluginLogger logger;

public:
    juce::SharedResourcePointer<kit::GlobalPluginSettings> pluginSettings;
    juce::SharedResourcePointer<KW7MainThreadAction> mainThreadAction;
    /** Announces each new beat on the message thread; fed by the transport step. */
    ActionOnBeat beatNotifier;
    juce::SharedResourcePointer<LinkInterface> link;

private:
    std::atomic<float>* feedbackValue = nullptr;
    juce::AudioBuffer<float> stereoScratch;

public:
    /** The loop engine, with the transport state machine and the loop history. */
    LooperProc looperProc;
    /** Fades the output before a stop or a clear; follows the transport. */
    FadeManager fadeManager { parameters, looperProc.transportManager };
    /** Runs in front of the engine: quantised and retroactive starts, audio thru while stopped. */
    RetroActiveLoopStartManager retroManager;

private:
    MidiSliceSettings midiSliceSettings;
    int workingChannels = 2;
    juce::AudioPlayHead::CurrentPositionInfo positionInfo;
    bool hostWasPlaying = false;
    std::atomic<double> ownTempo { 120.0 };

    /** The position the beat notifier gets when the play head gives no musical position (the
        standalone program): the loop's own playhead in quarter notes while it records or plays,
        counted on so that beats keep going forward and each wrap to the loop start is beat one.
        Audio thread only. */
    juce::AudioPlayHead::CurrentPositionInfo loopBeatPosition (int numerator) noexcept;
    /** The playhead of the last block loopBeatPosition saw; -1 while no loop records or plays. */
    int loopBeatPlayhead = -1;
    bool loopBeatBackward = false;
    /** Whole beats added to the loop's quarter notes (backward: from which they are taken). */
    double loopBeatBase = 0.0;
    double loopBeatQuarterNotes = 0.0;
    /** Whether the last block's position began a new beat. */
    bool loopBeatJustBegan = false;

public:
    /** The looper's action machine; built at the end of the constructor. */
    std::unique_ptr<LooperController> controller;
    /** Mute and solo on the whole output. Built after the controller and destroyed before it, so
        the solo registry never reaches this looper's controller once it is gone. */
    std::unique_ptr<SoloMuteProcessor> soloMute;
    /** The click on every beat; reads the controller's session modes, so it too goes first. */
    std::unique_ptr<MetronomeProcessor> metronome;

    /** The editor's scale, saved and restored as "resize_pct". */
    float editorScale = 1.3f;

    /** What the editor tells the musician about a saved loop that was lost: not restored, or
        not saved. */
    LoopNotice loopNotice;

    /** A restored "resize_pct" as an editor scale: finite, inside the editor's size range, 1.3
        when unusable. */
    static float restoredEditorScale (double scale);

private:
    // Declared last: destroyed first, so that nothing this processor queued for the message
    // thread runs once its parts start going.
    KW7MainThreadAction::Guard queuedWorkGuard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Looper)
};

/**
    Reads the play head into the position record. Fallbacks: 120 BPM (the standalone program's
    own tempo in the standalone program) and 4/4 without a play head or position. With a
    position, Link's session tempo wins while Link is active (enabled with at least one peer);
    tempo, meter and musical position each fall back on their own when absent or not usable (a
    tempo that is not a positive finite number falls back as above, a numerator below 1, a
    non-finite ppq). Returns true in the first block after the host's transport stopped; the
    record then keeps its previous values. ppqGiven, when not null, is set to whether the
    position carried a musical position (left alone without a position or after a stop).
*/
bool updatePositionInfo (juce::AudioPlayHead::CurrentPositionInfo& info, juce::AudioPlayHead* playHead,
                         const LinkInterface* link, double ownTempo, bool isStandalone, bool& hostWasPlaying,
                         bool* ppqGiven = nullptr);
