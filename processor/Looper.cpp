#include "processor/Looper.h"

#include "BuildInfo.h"
#include "engine/AudioThruManager.h"
#include "engine/FadeManager.h"
#include "engine/LoopFileFormats.h"
#include "engine/LoopLengthManager.h"
#include "engine/LoopSavesFolder.h"
#include "engine/MetronomeProcessor.h"
#include "engine/RetroActiveLoopStartManager.h"
#include "engine/TempoChangeHandler.h"
#include "engine/dsp/TransientDetector.h"
#include "engine/TransportManager.h"
#include "kit/AppDataFolder.h"
#include "kit/Parameters.h"
#include "processor/ActionParameterBindings.h"
#include "processor/CpuDescription.h"
#include "processor/LooperGroupController.h"
#include "processor/LooperNumberController.h"
#include "processor/LooperStateAttachment.h"
#include "processor/OutputGuard.h"
#include "processor/SavedStateCheck.h"
#include "processor/SoloMuteProcessor.h"
#include "ui/PluginEditor.h"

namespace
{
const kit::PluginLogger::Settings loggerSettings { "Tallowmere Audio/KW-7/Logs", "KW-7_Log_", ".log", 50 };

constexpr const char* feedbackParamID = "fb";

/** The bare file name a saved state gives for its loop, fit for one log line and the editor: the
    name is outside input, so control characters become '?' and a long one is cut. */
juce::String printableFileName (const juce::String& name)
{
    constexpr int longest = 120;
    auto bare = name.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    juce::String printable;
    for (auto p = bare.getCharPointer(); ! p.isEmpty() && printable.length() < longest; ++p)
        printable += (*p < 0x20 || *p == 0x7f) ? juce::juce_wchar ('?') : *p;
    return bare.length() > longest ? printable + "..." : printable;
}
} // namespace

const kit::PluginLogger::Settings& Looper::getLoggerSettings()
{
    return loggerSettings;
}

juce::AudioProcessorValueTreeState::ParameterLayout Looper::createParameterLayout()
{
    ParameterList params;
    params.push_back (std::make_unique<kit::PercentParameter> (juce::ParameterID { feedbackParamID, parameterVersion }, "Feedback", 1.0f));
    TransportManager::addParameters (params);
    AudioThruManager::addParameters (params);
    LoopLengthManager::addParameters (params);
    TempoChangeHandler::addParameters (params);
    FadeManager::addParameters (params);
    ActionParameterBindings::addParameters (params);
    LooperNumberController::addParameters (params);
    LooperGroupController::addParameters (params);
    RetroActiveLoopStartManager::addParameters (params);
    TransientDetector::addParameters (params);
    MetronomeProcessor::addParameters (params);
    SoloMuteProcessor::addParameters (params);
    LooperStateAttachment::addParameters (params);
    return { params.begin(), params.end() };
}

Looper::Looper()
    : kit::PluginBase<Looper> (BusesProperties()
                                   .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      logger (loggerSettings),
      looperProc (parameters),
      retroManager (looperProc, looperProc.audioThruManager, parameters)
{
    midiSliceSettings.subdivision = parameters.getRawParameterValue (QuantizeGrid::subdivisionParamID);
    looperProc.transportManager.grid.position = &positionInfo;
    // A master loop's tempo goes to an active Link session; without one the host's tempo stays.
    looperProc.recordingFinisher.publishMasterTempo = [this] (double bpm) {
        if (! link->isLinkActive())
            return false;
        link->setTempo (bpm);
        return true;
    };

    workingChannels = getMainBusNumInputChannels();

    pluginSettings->initialise (getSettingsFile(), 5);
    link->initialise();

    juce::Logger::writeToLog (getDiagnosticsInfo());
    controller = std::make_unique<LooperController> (*this);
    soloMute = std::make_unique<SoloMuteProcessor> (parameters, controller.get());
    metronome = std::make_unique<MetronomeProcessor> (parameters, looperProc.transportManager, controller->getSessionModeManager());

    feedbackValue = parameters.getRawParameterValue (feedbackParamID);
}

Looper::~Looper()
{
    // A re-timing job points into this processor's engine: it ends first.
    looperProc.tempoChangeHandler.cancelJob();
    queuedWorkGuard.invalidate();
    clearLoopFileFormats();
}

juce::File Looper::getSettingsFile()
{
    return kit::getUserApplicationDataFolder().getChildFile ("Tallowmere Audio/KW-7/.plugin_settings.json");
}

bool Looper::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void Looper::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    setRateAndBufferSizeDetails (sampleRate, samplesPerBlock);
    looperProc.prepare (sampleRate, samplesPerBlock, workingChannels);
    fadeManager.setSampleRate (sampleRate);
    retroManager.prepare (sampleRate, samplesPerBlock);
    soloMute->prepare (sampleRate, samplesPerBlock);
    metronome->prepare (sampleRate, samplesPerBlock);
    midiSliceSettings.sampleRate = sampleRate;
    positionInfo = {};
    positionInfo.bpm = 120.0;
    positionInfo.timeSigNumerator = 4;
    positionInfo.timeSigDenominator = 4;
    loopBeatPlayhead = -1;
    sampleRateAndTempo[0].store (sampleRate, std::memory_order_relaxed);
    sampleRateAndTempo[1].store (positionInfo.bpm, std::memory_order_relaxed);

    if (stereoScratch.getNumChannels() != 2 || stereoScratch.getNumSamples() != samplesPerBlock)
        stereoScratch.setSize (2, samplesPerBlock);
}

void Looper::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    updateTransport (numSamples);

    if (buffer.getNumChannels() == 2)
    {
        processStereoBlock (buffer, midi);
    }
    else if (buffer.getNumChannels() == 1)
    {
        // Grows only for a mono block longer than any before; it never shrinks.
        if (stereoScratch.getNumSamples() < numSamples)
            stereoScratch.setSize (2, numSamples, false, false, true);

        juce::AudioBuffer<float> scratch (stereoScratch.getArrayOfWritePointers(), 2, numSamples);
        scratch.copyFrom (0, 0, buffer, 0, 0, numSamples);
        scratch.copyFrom (1, 0, buffer, 0, 0, numSamples);
        processStereoBlock (scratch, midi);
        buffer.copyFrom (0, 0, scratch, 0, 0, numSamples);
    }
}

void Looper::processStereoBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A re-timed loop takes over before a recording may start in this block.
    looperProc.takeOverRetimedLoop();

    // The transport's quantised start and the retroactive starts decide from which sample the
    // engine works (-1: not in this block).
    const int start = retroManager.process (buffer);
    if (start >= 0)
    {
        auto& transport = looperProc.transportManager;
        const bool isRecording = transport.getState() == TransportState::Recording;
        midiSliceSettings.tempo = positionInfo.bpm;
        looperProc.processMidi (midiSliceSettings, midi, isRecording);
        looperProc.feedback = feedbackValue != nullptr ? feedbackValue->load() : 1.0f;
        looperProc.process (buffer, start, buffer.getNumSamples(), isRecording, transport.isPlayingBackward());
        fadeManager.process (buffer);
    }
    else
    {
        // A stopped looper does not fade, but the output comes back to full level from where a
        // fade left it, and what an ended fade left to the message thread is still carried there.
        fadeManager.processIdle (buffer);
    }

    metronome->process (buffer, getPlayHead());
    soloMute->process (buffer);

    OutputGuard::apply (buffer);
}

void Looper::updateTransport (int numSamples)
{
    const bool standalone = wrapperType == wrapperType_Standalone;
    bool ppqGiven = false;
    const bool stopped = updatePositionInfo (positionInfo, getPlayHead(), &link.get(), getOwnTempo(),
                                             standalone, hostWasPlaying, &ppqGiven);
    if (stopped)
        mainThreadAction->call (queuedWorkGuard.wrap ([this] { handleHostTransportStopped(); }));

    looperProc.loopLengthManager.setTempoAndMeter (positionInfo.bpm, positionInfo.timeSigNumerator);
    looperProc.transportManager.grid.publishTempoAndMeter();
    looperProc.recordingFinisher.updateLookBackWindow (positionInfo.bpm);
    retroManager.updateLookBackWindows (positionInfo.bpm);

    // Without a musical position the record stays at ppq 0, where the grid lets record and play
    // start at once; the beat lights follow the loop's own grid instead.
    if (standalone && ! ppqGiven)
        beatNotifier.setPosition (loopBeatPosition (positionInfo.timeSigNumerator));
    else
        beatNotifier.setPosition (positionInfo);
    sampleRateAndTempo[1].store (positionInfo.bpm, std::memory_order_relaxed);

    // A tempo change re-times the loop on a worker while this block and the next play on.
    looperProc.tempoChangeHandler.tempoChanged (positionInfo.bpm, numSamples, *this);
}

juce::AudioPlayHead::CurrentPositionInfo Looper::loopBeatPosition (int numerator) noexcept
{
    auto beatPosition = positionInfo;
    const auto& transport = looperProc.transportManager;
    if (transport.getState() == TransportState::Stopped)
    {
        loopBeatPlayhead = -1;
        return beatPosition; // ppq 0: the next loop's start is a new beat again
    }

    // The quarter notes the quantised close counts: from the loop start, at the grid's tempo.
    const int playhead = looperProc.playhead.load (std::memory_order_relaxed);
    const double quarterNotes = transport.grid.samplesToQuarterNotes (playhead, getSampleRate());
    const bool backward = transport.isPlayingBackward();
    const double lastBeat = std::floor (loopBeatBase + 1.0 + (loopBeatBackward ? -1.0 : 1.0) * loopBeatQuarterNotes);

    // Rebased so that floor(ppq) steps as the playhead crosses the loop's whole quarter notes,
    // and floor(ppq) is `beat` here.
    auto rebase = [&] (double beat) {
        loopBeatBase = backward ? beat - 1.0 + std::ceil (quarterNotes) : beat - 1.0 - std::floor (quarterNotes);
    };

    if (loopBeatPlayhead < 0)
    {
        // A loop starts recording or playing: beat one.
        loopBeatJustBegan = false;
        rebase (1.0);
    }
    else if (backward != loopBeatBackward)
        rebase (lastBeat); // a reversal goes on counting from the beat it is in
    else if (backward ? playhead > loopBeatPlayhead || (playhead == 0 && loopBeatPlayhead != 0) : playhead < loopBeatPlayhead)
    {
        // The wrap: beat one of a new bar. Backward, the loop start is its end already. A first
        // loop closed right on a beat one sits at its end for a block before the engine wraps it,
        // and backward the loop start comes a block before the jump to the end: that beat one
        // was the wrap.
        const bool inBeatOne = ActionOnBeat::beatInBar (ActionOnBeat::beatOf (lastBeat), numerator) == 1;
        rebase (inBeatOne && loopBeatJustBegan ? lastBeat : (std::floor (lastBeat / numerator) + 1.0) * numerator + 1.0);
    }

    loopBeatPlayhead = playhead;
    loopBeatBackward = backward;
    loopBeatQuarterNotes = quarterNotes;
    beatPosition.ppqPosition = loopBeatBase + 1.0 + (backward ? -quarterNotes : quarterNotes);
    loopBeatJustBegan = std::floor (beatPosition.ppqPosition) > lastBeat;
    return beatPosition;
}

bool Looper::setOwnTempo (double bpm) noexcept
{
    if (! (bpm >= minOwnTempo && bpm <= maxOwnTempo))
        return false;
    ownTempo.store (bpm, std::memory_order_relaxed);
    return true;
}

void Looper::handleHostTransportStopped()
{
    if (controller == nullptr)
        return;
    switch (controller->getLooperState())
    {
        case LooperState::Playing:
        case LooperState::Overdubbing: controller->performAction (ActionID::Stop, ActionSource::GUIAction); break;
        case LooperState::Recording: controller->performAction (ActionID::Clear, ActionSource::GUIAction); break;
        case LooperState::Cleared:
        case LooperState::Stopped: break;
    }
}

bool updatePositionInfo (juce::AudioPlayHead::CurrentPositionInfo& info, juce::AudioPlayHead* playHead,
                         const LinkInterface* link, double ownTempo, bool isStandalone, bool& hostWasPlaying,
                         bool* ppqGiven)
{
    // The standalone program's audio player gives a position without a tempo: its own tempo
    // stands in for one there too.
    const double fallbackTempo = isStandalone ? ownTempo : 120.0;
    auto useFallback = [&] {
        info.bpm = fallbackTempo;
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.ppqPosition = 0.0;
        return false;
    };

    if (playHead == nullptr)
        return useFallback();

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return useFallback();

    const bool playing = position->getIsPlaying();
    if (hostWasPlaying && ! playing)
    {
        hostWasPlaying = false;
        return true;
    }
    hostWasPlaying = playing;

    const auto linkTempo = link != nullptr ? link->getActiveTempo() : std::nullopt;
    const auto bpm = position->getBpm();
    if (linkTempo.has_value())
        info.bpm = *linkTempo;
    else
        info.bpm = bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0 ? *bpm : fallbackTempo;

    const auto meter = position->getTimeSignature();
    info.timeSigNumerator = meter.hasValue() && meter->numerator >= 1 ? meter->numerator : 4;

    const auto ppq = position->getPpqPosition();
    info.ppqPosition = ppq.hasValue() && std::isfinite (*ppq) ? *ppq : 0.0;
    if (ppqGiven != nullptr)
        *ppqGiven = ppq.hasValue();
    return false;
}

juce::AudioProcessorEditor* Looper::createEditor()
{
    return new PluginEditor (*this, parameters);
}

void Looper::getStateInformation (juce::MemoryBlock& destData)
{
    saveState (destData);
}

bool Looper::saveState (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    auto xml = state.createXml();
    if (xml == nullptr)
        return false;
    // The loop goes to a side file. A loop that cannot be written is left out of the state,
    // and said so: in the log, in the editor, and to the caller, which tells the host.
    bool whole = true;
    auto& history = looperProc.loopBufferHistory;
    if (! history.isEmpty())
    {
        juce::String whyNot;
        if (auto buffer = history.writeStateFile ("buffer", &whyNot))
        {
            xml->addChildElement (buffer.release());
        }
        else
        {
            whole = false;
            juce::Logger::writeToLog (loopNotSavedText + whyNot);
            loopNotice.show (LoopNotice::Kind::save, loopNotInProjectNotice (whyNot));
        }
    }
    if (whole)
        loopNotice.clear (LoopNotice::Kind::save);
    xml->setAttribute ("resize_pct", (double) editorScale);
    if (wrapperType == wrapperType_Standalone)
        xml->setAttribute (ownTempoAttribute, getOwnTempo());
    copyXmlToBinary (*xml, destData);
    return whole;
}

void Looper::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool Looper::restoreState (const void* data, int sizeInBytes)
{
    // Whatever the data holds, the controller and the interface look at the looper again.
    struct AnnounceOnReturn
    {
        TransportManager& transport;
        ~AnnounceOnReturn() { transport.sendChangeMessage(); }
    } announce { looperProc.transportManager };

    // A saved state is outside input, and the framework's parser is not built for hostile
    // text: it only ever sees a state that passed the checks.
    const bool safe = data != nullptr && sizeInBytes > 0 && SavedStateCheck::isSafeToParse (data, (size_t) sizeInBytes);
    const auto xml = safe ? getXmlFromBinary (data, sizeInBytes) : nullptr;
    auto tree = xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()) || ! SavedStateCheck::hasUniqueProperties (tree))
    {
        juce::Logger::writeToLog (badStateLine);
        return false;
    }

    // A restore is no request: the values it sets perform no action (see
    // LooperController::beginRestore), and the looper resumes the saved state itself.
    const bool carriesLoop = xml->getChildByName ("buffer") != nullptr;
    loopNotice.clear (LoopNotice::Kind::restore);
    if (controller != nullptr)
        controller->beginRestore (carriesLoop);

    // The side file is kept: the same state can be restored again (reopening a project, a
    // host's revert or A/B compare). Its name is checked to lie inside the saves folder. A
    // state names one loop, in its last "buffer" child; every "buffer" child goes, so that
    // none stays in the parameter tree to be saved again.
    const juce::XmlElement* lastBuffer = nullptr;
    for (auto* buffer : xml->getChildWithTagNameIterator ("buffer"))
        lastBuffer = buffer;

    // A state that replaces the loop says the tempo its loop was timed at (older states do
    // not): from the restore's end on, a block at another tempo re-times the loop, with the
    // restored "tempo_change_type", so the loop fits whatever tempo the project is opened at.
    // Until then the audio thread, which may be running, re-times nothing.
    struct EndTempoRestoreOnReturn
    {
        TempoChangeHandler* handler = nullptr;
        double loopTempo = 0.0;
        ~EndTempoRestoreOnReturn()
        {
            if (handler != nullptr)
                handler->endRestore (loopTempo);
        }
    } tempoRestore;
    if (lastBuffer != nullptr)
    {
        tempoRestore.handler = &looperProc.tempoChangeHandler;
        tempoRestore.handler->beginRestore();

        auto& history = looperProc.loopBufferHistory;
        const auto name = lastBuffer->getStringAttribute ("filename");
        const double savedTempo = lastBuffer->getDoubleAttribute (LoopBufferHistory::tempoAttribute, 0.0);
        const double tempo = std::isfinite (savedTempo) && savedTempo > 0.0 ? savedTempo : 0.0;
        if (name.isNotEmpty() && history.loadStateFile (name, tempo))
        {
            tempoRestore.loopTempo = tempo;
        }
        else
        {
            history.clear();
            // Never a silent empty looper: the musician is told which file is missing.
            const auto text = name.isEmpty() ? juce::String (loopUnnamedText)
                            : (LoopSavesFolder::resolveStateFileName (name) == juce::File() ? loopNotFoundText : loopUnreadableText)
                                  + printableFileName (name);
            juce::Logger::writeToLog (text);
            loopNotice.show (LoopNotice::Kind::restore, text);
        }
        xml->deleteAllChildElementsWithTagName ("buffer");
        tree = juce::ValueTree::fromXml (*xml);
    }

    // The parameter tree takes a value from any child whose "id" names a parameter, whatever
    // its tag: a value that is not a finite number keeps the parameter's current value instead
    // of reaching the engine.
    for (auto child : tree)
    {
        auto* p = parameters.getParameter (child.getProperty ("id").toString());
        const auto value = child.getProperty ("value");
        if (p != nullptr && ! value.isVoid() && ! std::isfinite ((float) (double) value))
            child.setProperty ("value", (double) p->convertFrom0to1 (p->getValue()), nullptr);
    }

    soloMute->setRestoring (true);
    parameters.replaceState (tree);
    soloMute->setRestoring (false);
    if (controller != nullptr)
        controller->endRestore (carriesLoop);
    editorScale = restoredEditorScale (xml->getDoubleAttribute ("resize_pct", 1.3));
    // A state without a usable tempo leaves the tempo as it is.
    if (xml->hasAttribute (ownTempoAttribute))
        setOwnTempo (xml->getDoubleAttribute (ownTempoAttribute, -1.0));
    return true;
}

float Looper::restoredEditorScale (double scale)
{
    // The editor's own size limits: the editor cannot be resized beyond them, so a state
    // cannot open it beyond them either.
    constexpr double smallest = PluginEditor::minWidth / (double) PluginEditor::scaleWidth;
    constexpr double largest = PluginEditor::maxWidth / (double) PluginEditor::scaleWidth;
    if (! std::isfinite (scale) || scale <= 0.0)
        return PluginEditor::defaultScale;
    return (float) juce::jlimit (smallest, largest, scale);
}

juce::String Looper::getDiagnosticsInfo()
{
    const auto compileTime = juce::Time (juce::Time::getCompilationDate()).toString (true, true, false, true);
    juce::String text;
    text << "Version: " << getName() << " " << BuildInfo::version << "\n";
    text << "Commit: " << BuildInfo::revision << " on " << BuildInfo::branch << " with JUCE version " << juce::SystemStats::getJUCEVersion() << "\n";
    text << "Build: " << compileTime << " on " << BuildInfo::buildMachine << " with " << BuildInfo::compilerName << "-" << BuildInfo::compilerVersion << "\n";
    auto device = juce::SystemStats::getDeviceDescription();
    if (device.isEmpty())
        device = juce::SystemStats::getOperatingSystemName() + " (Desktop)";
    text << "System: " << device << " with " << juce::SystemStats::getOperatingSystemName()
         << (juce::SystemStats::isOperatingSystem64Bit() ? " (64-bit)" : " (32-bit)") << " on " << getCpuDescription() << "\n";
    text << "Plugin Info: " << getWrapperTypeString() << " running in " << juce::PluginHostType().getHostDescription()
         << " running at sample rate " << juce::String (getSampleRate() / 1000.0, 1) << " kHz with block size " << getBlockSize() << "\n";
    return text;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Looper();
}
