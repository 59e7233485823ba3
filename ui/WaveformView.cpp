#include "ui/WaveformView.h"

#include "engine/QuantizeGrid.h"
#include "processor/SoloMuteProcessor.h"

#include <cmath>

namespace
{
constexpr ActionID viewActions[] = { ActionID::Record, ActionID::Overdub, ActionID::Stop, ActionID::Clear };

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

WaveformView::WaveformView (LooperController* c, LooperProc* e, SoloMuteProcessor* sm, const std::atomic<double>* rateAndTempo,
                            juce::AudioProcessorValueTreeState& p)
    : controller (c), engine (e), soloMute (sm), sampleRateAndTempo (rateAndTempo), parameters (p)
{
    setName ("Waveform");
    startExternalDrag = [this] (const juce::StringArray& files, std::function<void()> done) {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, this, std::move (done));
    };

    parameters.addParameterListener (QuantizeGrid::subdivisionParamID, this);
    if (auto* subdivision = parameters.getRawParameterValue (QuantizeGrid::subdivisionParamID))
        gridFactor = gridFactorFor (subdivision->load());

    // A first tick that finds a first recording under way appends it from sample 0.
    cachedClears = engine->loopBufferHistory.getClearCount();

    startTimer (refreshIntervalMs);
    if (controller != nullptr)
        for (auto id : viewActions)
            controller->addActionListener (id, this);
}

WaveformView::~WaveformView()
{
    if (controller != nullptr)
        for (auto id : viewActions)
            controller->removeActionListener (id, this);
    // After this returns no thread is inside parameterChanged (the listener list is locked).
    parameters.removeParameterListener (QuantizeGrid::subdivisionParamID, this);
    stopTimer();
}

double WaveformView::gridFactorFor (float subdivisionIndex) noexcept
{
    // Div8 .. Whole4: 0.5 to 16 beats between lines (a bar counts as 4 beats here).
    const float index = std::isfinite (subdivisionIndex) ? juce::jlimit (0.0f, 5.0f, subdivisionIndex) : 1.0f;
    return std::pow (2.0, juce::roundToInt (index) - 1);
}

//==============================================================================
// Refresh

void WaveformView::timerCallback()
{
    const bool cacheChanged = refreshCache();
    updateStateColours (false);

    // Only a frame that would look different is painted: an idle looper (nothing recorded,
    // or stopped) costs no drawing, and no hold on the message thread by a renderer thread.
    // While a loop plays only the playhead moves: its old and new strips are all that is
    // painted, not the whole band.
    const auto drawn = whatIsDrawn();
    if (cacheChanged || ! drawn.sameApartFromPlayhead (lastDrawn))
    {
        repaint();
    }
    else if (drawn.playheadX != lastDrawn.playheadX)
    {
        repaint (playheadStrip (lastDrawn.playheadX));
        repaint (playheadStrip (drawn.playheadX));
    }

    // Nothing on screen has moved for a while: tick slowly until something does (or the
    // looper's state changes), so an idle editor wakes the message thread less often.
    const bool changed = cacheChanged || drawn != lastDrawn;
    unchangedTicks = changed ? 0 : unchangedTicks + 1;
    if (changed && getTimerInterval() != refreshIntervalMs)
        startTimer (refreshIntervalMs);
    else if (unchangedTicks == ticksBeforeIdle)
        startTimer (idleRefreshIntervalMs);
    lastDrawn = drawn;
}

juce::Rectangle<int> WaveformView::playheadStrip (int x) const
{
    // The 2-pixel line at x (truncated), antialiased into the columns on either side.
    return x < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x - 2, 0, 5, getHeight());
}

WaveformView::DrawnState WaveformView::whatIsDrawn() const
{
    DrawnState d;
    d.empty = engine->loopBufferHistory.isEmpty();
    d.gridShown = ! d.empty || engine->transportManager.getState() != TransportState::Stopped;
    d.loopLength = loopLength;
    d.playheadX = ! d.empty && layerLength > 0 ? (int) ((float) engine->playhead.load() / (float) layerLength * (float) getWidth()) : -1;
    d.stateColours = usesStateColours();
    d.gridFactor = gridFactor.load();
    d.rate = sampleRateAndTempo[0].load (std::memory_order_relaxed);
    d.tempo = sampleRateAndTempo[1].load (std::memory_order_relaxed);
    return d;
}

bool WaveformView::refreshCache()
{
    auto& history = engine->loopBufferHistory;

    // The length first, then the layer: while a first loop records, every sample below the
    // length read here was written before, so it is in whichever layer is read afterwards.
    const int length = std::max (0, engine->getLoopLengthSamples());
    const bool recordingFirst = history.isEmpty();
    const auto clears = history.getClearCount();
    loopLength = length;

    const bool sameLoop = length == cachedLength && history.getAudioLayer() == cachedLayer
                       && recordingFirst == cachedWhileRecordingFirst && clears == cachedClears;
    if (sameLoop && history.getDirtyRange().first < 0)
        return false;

    // Never wait here: whoever holds the lock (a growth job copying minutes of audio, an edit)
    // may hold it for a while, and the next tick tries again with nothing lost.
    const juce::SpinLock::ScopedTryLockType structure (history.structureLock);
    if (! structure.isLocked())
        return false;

    const auto& layer = *history.getAudioLayer();
    layerLength = layer.getNumSamples();

    if (sameLoop && &layer == cachedLayer)
    {
        const auto [start, count] = history.takeDirtyRange();
        if (start < 0)
            return false;
        if (count >= layerLength)
            cache.rebuild (layer, length);
        else
            cache.update (layer, start, std::min (layerLength - start, count));
        return true;
    }

    if (recordingFirst && cachedWhileRecordingFirst && clears == cachedClears && length >= cachedLength
        && cache.size() == cachedLength)
    {
        // A first recording only appends: what is cached is final, what follows is new. Every
        // write so far lies below the length read above or is appended by a later tick.
        cache.resize (length);
        cache.update (layer, cachedLength, length - cachedLength);
        history.takeDirtyRange();
    }
    else
    {
        cache.rebuild (layer, length);
    }

    cachedLength = length;
    cachedLayer = &layer;
    cachedWhileRecordingFirst = recordingFirst;
    cachedClears = clears;
    return true;
}

//==============================================================================
// Colours

void WaveformView::actionEnabledChanged (ActionID, bool)
{
    // The tick follows the state too; a call from another thread is left to it.
    if (onMessageThread())
    {
        updateStateColours (false);
        // A state change is where a recording or playback begins: back to the full rate now.
        unchangedTicks = 0;
        if (getTimerInterval() != refreshIntervalMs)
            startTimer (refreshIntervalMs);
    }
}

void WaveformView::updateStateColours (bool force)
{
    const auto state = controller != nullptr ? controller->getLooperState() : LooperState::Cleared;
    if (state == lastLooperState && ! force)
        return;
    lastLooperState = state;

    switch (state)
    {
        case LooperState::Stopped: stateColours = { 0xff6ae3fd, 0xff9d9bff }; break;
        case LooperState::Playing: stateColours = { 0xffd3ff9b, 0xff009329 }; break;
        case LooperState::Recording: stateColours = { 0xffe06565, 0xffb72525 }; break;
        case LooperState::Overdubbing: stateColours = { 0xffffffff, 0xffe5cf00 }; break;
        case LooperState::Cleared: break; // nothing to draw: the last colours stay
    }
    // Made anew in every state, a cleared one too, so that a resize gives it the new height.
    stateGradient = juce::ColourGradient (juce::Colour (stateColours.first), 0.0f, 0.0f,
                                          juce::Colour (stateColours.second), 0.0f, (float) getHeight(), false);
    repaint();
}

bool WaveformView::usesStateColours() const
{
    // What is heard: its own solo wins over its mute; otherwise a mute or a solo of any other
    // looper of the process (the process-wide solo registry) silences it.
    return soloMute == nullptr || ! soloMute->isSilenced();
}

void WaveformView::resized()
{
    updateStateColours (true);
}

//==============================================================================
// Grid

void WaveformView::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != QuantizeGrid::subdivisionParamID)
        return;
    gridFactor = gridFactorFor (newValue);
    // From any other thread the next tick paints the new spacing: a repaint may only be asked
    // for on the message thread.
    if (onMessageThread())
        repaint();
}

void WaveformView::paintGrid (juce::Graphics& g) const
{
    const double rate = sampleRateAndTempo[0].load (std::memory_order_relaxed);
    const double tempo = sampleRateAndTempo[1].load (std::memory_order_relaxed);
    const double seconds = (double) loopLength / rate;
    const double spacing = 60.0 / tempo * gridFactor.load();
    if (! (std::isfinite (seconds) && seconds > 0.0 && std::isfinite (spacing) && spacing > 0.0))
        return;

    // Lines closer than a pixel column are no grid: at most one line per column is drawn.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const double lines = std::ceil (seconds / spacing);
    if (lines > (double) getWidth())
        return;

    for (int k = 0; k < (int) lines; ++k)
    {
        const double t = (double) k * spacing;
        if (t >= seconds)
            break;
        const float x = (float) (t / seconds) * w;
        juce::ColourGradient line (juce::Colour (0xffffffff), x - 2.0f, 0.0f, juce::Colour (0xff000000), x + 2.0f, 0.0f, false);
        line.multiplyOpacity (0.3f);
        g.setGradientFill (line);
        g.drawLine (x, 0.0f, x, h, 3.0f);
    }
}

//==============================================================================
// Painting

void WaveformView::paint (juce::Graphics& g)
{
    auto& history = engine->loopBufferHistory;
    const bool empty = history.isEmpty();

    if (! empty || engine->transportManager.getState() != TransportState::Stopped)
        paintGrid (g);

    const auto fill = usesStateColours() ? stateGradient
                                         : juce::ColourGradient (juce::Colour (mutedColour), 0.0f, 0.0f,
                                                                 juce::Colour (mutedColour), 0.0f, (float) getHeight(), false);
    g.setGradientFill (fill);
    if (cache.draw (g, getLocalBounds()))
        g.setColour (juce::Colour (WaveformCache::outlineColour));

    if (! empty && layerLength > 0)
    {
        const float x = (float) engine->playhead.load() / (float) layerLength * (float) getWidth();
        if (x > 0.0f)
            g.drawLine (x, 0.0f, x, (float) getHeight(), 2.0f);
    }
}

//==============================================================================
// Dragging the loop out

bool WaveformView::canDragOut() const
{
    return ! engine->loopBufferHistory.isEmpty() && engine->transportManager.getState() != TransportState::Recording;
}

void WaveformView::mouseDown (const juce::MouseEvent&)
{
    // The file is written only once the mouse moves: a click alone leaves nothing behind.
    dragArmed = canDragOut();
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragArmed || e.getDistanceFromDragStart() < dragStartDistance)
        return;
    dragArmed = false;
    if (canDragOut())
        dragOut();
}

void WaveformView::mouseUp (const juce::MouseEvent&)
{
    dragArmed = false;
}

void WaveformView::dragOut()
{
    const auto element = engine->loopBufferHistory.writeStateFile ("DUMMY");
    if (element == nullptr)
        return;
    const auto path = element->getStringAttribute ("filename");
    if (path.isEmpty() || ! startExternalDrag)
        return;
    startExternalDrag (juce::StringArray (path), [path] { juce::Logger::writeToLog (droppedFileLogPrefix + path); });
}
