#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/LooperProc.h"
#include "processor/LooperController.h"
#include "processor/SoloMuteProcessor.h"
#include "ui/WaveformCache.h"

#include <atomic>
#include <functional>

/**
    The band across the top of the editor: the loop's mono mix as a filled envelope over the
    full width, coloured by the looper's state (grey while mute or another looper's solo
    silences it), beat-grid lines at the "loop_subdiv" spacing and the playhead.

    Every 55 ms the view brings its mono cache up to date: a first loop that is being recorded
    only grows, so only the samples added since the last tick are averaged; edits inside an
    unchanged loop arrive through the history's dirty range; anything else (a new length, a new
    layer, a cleared loop) rebuilds the whole cache once. Painting reads only the cache and costs
    one sample per pixel column.

    Dragging the view out of the editor (press, then move a few pixels) writes the loop to a WAV
    file in the saves folder and drags that file; a bare click writes nothing.

    Message thread, except parameterChanged, which may arrive on any thread (a host's audio
    thread among them): it only stores the new grid spacing, which the next tick paints.
*/
class WaveformView : public juce::Component,
                     private juce::Timer,
                     public Action::Listener,
                     public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int refreshIntervalMs = 55;
    /** The tick once nothing drawn has changed for ticksBeforeIdle ticks. */
    static constexpr int idleRefreshIntervalMs = 250;
    static constexpr int ticksBeforeIdle = 20;
    /** Pixels the mouse must move with the button down before a drag (and its file) starts. */
    static constexpr int dragStartDistance = 5;
    static constexpr const char* droppedFileLogPrefix = "Dropped loop file: ";
    static constexpr juce::uint32 mutedColour = 0xff808080;

    /** sampleRateAndTempo: the processor's sample rate, then the tempo of its last block.
        soloMute: the looper's mute and solo stage, through which the view asks whether the
        looper is heard (its own mute and solo, and the process-wide solo registry). */
    WaveformView (LooperController* controller, LooperProc* engine, SoloMuteProcessor* soloMute,
                  const std::atomic<double>* sampleRateAndTempo, juce::AudioProcessorValueTreeState& parameters);
    ~WaveformView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void actionEnabledChanged (ActionID id, bool enabled) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** One refresh tick: brings the cache up to date, then repaints when the frame changed. */
    void timerCallback() override;

    /** Starts an external drag of these files and calls back when it ends; false when no drag
        could start. The framework's drag by default; tests put a stand-in here. */
    std::function<bool (const juce::StringArray&, std::function<void()>)> startExternalDrag;

    // For tests and benchmarks.
    const WaveformCache& getCache() const noexcept { return cache; }
    double getGridFactor() const noexcept { return gridFactor.load(); }
    const juce::ColourGradient& getStateGradient() const noexcept { return stateGradient; }

    /** The cache's refresh alone (no repaint); true when the cache changed. */
    bool refreshCache();

private:
    void updateStateColours (bool force);
    bool usesStateColours() const;
    void paintGrid (juce::Graphics& g) const;
    bool canDragOut() const;
    void dragOut();

    static double gridFactorFor (float subdivisionIndex) noexcept;

    /** What a frame shows besides the cache: a tick repaints only when this (or the cache)
        changed. NaN tempos or rates compare unequal, so they repaint; paint draws no grid then. */
    struct DrawnState
    {
        bool empty = true, gridShown = false, stateColours = true;
        int loopLength = 0, playheadX = -1;
        double gridFactor = 1.0, rate = 0.0, tempo = 0.0;

        bool operator== (const DrawnState& o) const noexcept
        {
            return empty == o.empty && gridShown == o.gridShown && stateColours == o.stateColours && loopLength == o.loopLength
                && playheadX == o.playheadX && gridFactor == o.gridFactor && rate == o.rate && tempo == o.tempo;
        }
        bool operator!= (const DrawnState& o) const noexcept { return ! operator== (o); }
        bool sameApartFromPlayhead (const DrawnState& o) const noexcept
        {
            auto moved = o;
            moved.playheadX = playheadX;
            return *this == moved;
        }
    };
    DrawnState whatIsDrawn() const;
    juce::Rectangle<int> playheadStrip (int x) const;

    LooperController* controller;
    LooperProc* engine;
    SoloMuteProcessor* soloMute;
    const std::atomic<double>* sampleRateAndTempo;
    juce::AudioProcessorValueTreeState& parameters;

    WaveformCache cache;
    // The fill's top and bottom colours, and the gradient made of them for the current height.
    // Until a state is seen they are the recording's: the first waveform a cleared looper shows
    // may be drawn before its recording is reported.
    std::pair<juce::uint32, juce::uint32> stateColours { 0xffe06565, 0xffb72525 };
    juce::ColourGradient stateGradient { juce::Colour (stateColours.first), 0.0f, 0.0f, juce::Colour (stateColours.second), 0.0f, 1.0f, false };
    LooperState lastLooperState = LooperState::Cleared;
    std::atomic<double> gridFactor { 1.0 };

    // What the cache was last brought up to date from: the loop length, the layer shown,
    // whether the first loop was still being recorded, and how often the history was cleared.
    int cachedLength = 0;
    const juce::AudioBuffer<float>* cachedLayer = nullptr;
    bool cachedWhileRecordingFirst = true;
    juce::uint32 cachedClears = 0;
    // The loop length and the shown layer's length of the last tick, for painting.
    int loopLength = 0;
    int layerLength = 0;

    DrawnState lastDrawn;
    int unchangedTicks = 0;
    bool dragArmed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};
