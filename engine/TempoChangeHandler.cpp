#include "engine/TempoChangeHandler.h"

#include "engine/LoopRetiming.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>

class TempoChangeHandler::RetimeJob : public juce::ThreadPoolJob
{
public:
    explicit RetimeJob (TempoChangeHandler& h) : juce::ThreadPoolJob ("Tempo re-timing"), handler (h) {}

    JobStatus runJob() override
    {
        handler.runJob();
        return jobHasFinished;
    }

private:
    TempoChangeHandler& handler;
};

namespace
{
/** The old loop's position, played into it from a playhead that may have run past its end. */
int positionIn (int playhead, int length) noexcept
{
    return (int) (((long long) playhead % length + length) % length);
}

/** As far into the re-timed loop as the old one had played. */
int matchingPosition (int oldPosition, int oldLength, int newLength) noexcept
{
    return (int) (std::llround ((double) oldPosition * newLength / oldLength) % newLength);
}
} // namespace

TempoChangeHandler::TempoChangeHandler (LoopBufferHistory& h, TransportManager& t, std::atomic<int>& p,
                                        juce::AudioProcessorValueTreeState& parameters)
    : typeValue (parameters.getRawParameterValue (paramID)), history (h), transport (t), playhead (p),
      job (std::make_unique<RetimeJob> (*this))
{
}

TempoChangeHandler::~TempoChangeHandler()
{
    cancelJob();
}

void TempoChangeHandler::addParameters (ParameterList& params)
{
    createChoiceParameter (params, paramID, "Tempo Algorithm", { "REPITCH", "STRETCH" }, static_cast<int> (TempoChangeType::REPITCH));
}

void TempoChangeHandler::beginRestore() noexcept
{
    restores.fetch_add (1);
    // A job at work re-times a loop that is about to go: it may stop early.
    cancelled = true;
}

void TempoChangeHandler::endRestore (double loopTempo) noexcept
{
    restoredTempo.store (loopTempo > 0.0 && std::isfinite (loopTempo) ? loopTempo : 0.0);
    restores.fetch_add (1);
}

bool TempoChangeHandler::tempoChanged (double newTempo, int numSamples, juce::AudioProcessor& processor)
{
    // While a restore replaces the loop, nothing is decided about a loop half replaced. After
    // it, the restored loop's tempo is the loop's.
    const unsigned restoresNow = restores.load();
    if ((restoresNow & 1u) != 0)
        return false;
    if (restoresNow != seenRestores)
    {
        seenRestores = restoresNow;
        if (const double restored = restoredTempo.load(); restored > 0.0 && ! history.isEmpty())
        {
            timedTempo = restored;
            heldSamples = -1;
            waitingLoopTempo = -1.0;
        }
    }

    // A re-timing that did not land for a passing reason: the loop still has its old tempo
    // (unless a restore has replaced the loop since the job began).
    if (revertTempo.exchange (false) && jobRestores == seenRestores)
    {
        timedTempo = jobFromTempo;
        heldSamples = -1;
    }
    if (! std::isfinite (newTempo) || newTempo <= 0.0)
        return false;

    const double sampleRate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const auto n = (long long) std::max (numSamples, 0);
    const bool empty = history.isEmpty();

    // A master loop's own tempo: it becomes the loop's timed tempo in the first block that sees
    // the loop, whether Link reports that tempo already or only from a later block.
    const double loopTempo = pendingLoopTempo.exchange (-1.0);
    if (loopTempo > 0.0 && std::isfinite (loopTempo))
    {
        waitingLoopTempo = loopTempo;
        waitingSamples = 0;
    }
    if (waitingLoopTempo > 0.0)
    {
        if (! empty)
        {
            timedTempo = waitingLoopTempo;
            history.setLoopTempo (waitingLoopTempo);
            heldSamples = -1;
            waitingLoopTempo = -1.0;
        }
        else if ((waitingSamples += n) > (long long) sampleRate)
        {
            waitingLoopTempo = -1.0; // no loop came: the tempo belongs to none
        }
    }

    if (timedTempo < 0.0 || empty)
    {
        timedTempo = newTempo;
        heldSamples = -1;
        if (empty)
            history.setRecordingTempo (newTempo); // a first loop committed in this block is timed at it
        else
            history.takeUnknownLoopTempo (newTempo);
        return false;
    }
    // A loop whose tempo is not known (loaded without one) is the handler's: timed at the tempo
    // it is taken to be at. Not while a re-timing runs, whose target that tempo is already.
    if (! retiming.load())
        history.takeUnknownLoopTempo (timedTempo);

    if (std::abs (timedTempo - newTempo) < threshold)
    {
        heldSamples = -1; // back at the loop's tempo (or never left it)
        return false;
    }

    // Another tempo: it re-times the loop once it has held for the settle time.
    if (heldSamples < 0 || std::abs (heldTempo - newTempo) >= threshold)
    {
        heldTempo = newTempo;
        heldSamples = n;
        return false;
    }
    if ((double) heldSamples < settleSeconds * sampleRate)
    {
        heldSamples += n;
        return false;
    }

    // One re-timing at a time, and none of a loop that an overdub is changing: the tempo that
    // holds re-times the loop as soon as it can.
    if (retiming.load() || transport.getState() == TransportState::Recording || history.isOverdubbing())
        return false;

    const double ratio = timedTempo / newTempo;
    jobFromTempo = timedTempo;
    jobToTempo = newTempo;
    jobRestores = restoresNow;
    timedTempo = newTempo;
    heldSamples = -1;
    if (! (ratio >= LoopRetiming::minimumRatio && ratio <= LoopRetiming::maximumRatio))
    {
        history.setLoopTempo (newTempo); // no converter takes it: the loop stays as it is, at this tempo
        return false;
    }

    jobRatio = ratio;
    jobType = choiceIndex (typeValue) == static_cast<int> (TempoChangeType::STRETCH) ? TempoChangeType::STRETCH : TempoChangeType::REPITCH;
    cancelled = false;
    retiming = true;
    retimingsStarted.fetch_add (1);

    // Queuing a pool job locks and may allocate: the message thread does it. Until it has, the
    // old loop plays on.
    mainThreadAction->call (queuedWorkGuard.wrap ([this] { queueJob(); }));
    return true;
}

void TempoChangeHandler::queueJob()
{
    // The job before ends the re-timing as its last step, a moment before the pool lets go of
    // it: a re-timing started in that moment waits for it here (bounded), and is never lost.
    if (! pool->waitForJobToFinish (job.get(), 2000))
    {
        juce::Logger::writeToLog ("Re-timing the loop failed; the loop is kept.");
        revertTempo = true;
        retiming = false;
        return;
    }
    pool->addJob (job.get(), false);
}

TempoChangeHandler::Takeover TempoChangeHandler::takeOver (bool stopped) noexcept
{
    int expected = ready;
    if (handOver.load() != ready || ! handOver.compare_exchange_strong (expected, taking))
        return {};

    auto* retimed = retimedLayer;
    const auto source = retimeSource;
    if (jobIsStale() || transport.getState() == TransportState::Recording || ! history.publishRetimedLayer (source, retimed))
    {
        handOver = rejected;
        return {};
    }

    const int oldLength = std::max (1, source.length);
    const int seen = playhead.load();
    const int position = positionIn (seen, oldLength);
    playhead.fetch_add (matchingPosition (position, oldLength, std::max (1, retimed->getNumSamples())) - seen);

    if (stopped)
    {
        // Nothing is heard: no fade, and the old loop is free to go.
        history.unpinRetimedSource();
        handOver = faded;
        return {};
    }
    handOver = fading;
    return { source.layer, position };
}

void TempoChangeHandler::fadeEnded() noexcept
{
    int expected = fading;
    if (handOver.compare_exchange_strong (expected, faded))
        history.unpinRetimedSource();
}

bool TempoChangeHandler::audioHasStopped (unsigned& epoch, juce::uint32& since) const noexcept
{
    if (! history.audioHasRun())
        return true;
    const auto now = juce::Time::getMillisecondCounter();
    if (const auto e = history.getAudioEpoch(); e != epoch)
    {
        epoch = e;
        since = now;
        return false;
    }
    return now - since >= (juce::uint32) (noAudioSeconds * 1000.0);
}

bool TempoChangeHandler::awaitTakeover (bool& publishNow)
{
    publishNow = false;
    unsigned epoch = history.getAudioEpoch();
    auto since = juce::Time::getMillisecondCounter();
    for (;;)
    {
        const int state = handOver.load();
        if (state == fading || state == faded)
            return true;
        if (state == rejected)
            return false;
        // Ready (or being taken by the audio thread this moment). Destruction, or a host that
        // stopped processing, hands it over here or gives it up, never waits on; a restore
        // since the job began gives it up.
        if (state == ready && (cancelled.load() || jobIsStale() || audioHasStopped (epoch, since)))
        {
            int expected = ready;
            if (handOver.compare_exchange_strong (expected, taking))
            {
                publishNow = ! cancelled.load() && ! jobIsStale();
                return false;
            }
            continue;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void TempoChangeHandler::awaitFadeEnd()
{
    unsigned epoch = history.getAudioEpoch();
    auto since = juce::Time::getMillisecondCounter();
    while (handOver.load() == fading)
    {
        if (cancelled.load() || audioHasStopped (epoch, since))
        {
            // Ended whole: the next block finds no fade to go on with (and drops the old loop).
            int expected = fading;
            if (handOver.compare_exchange_strong (expected, faded))
                history.unpinRetimedSource();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void TempoChangeHandler::runJob()
{
    const bool stretch = jobType == TempoChangeType::STRETCH;
    juce::Logger::writeToLog ((stretch ? "Time stretching buffer. Ratio: " : "Repitch stretching buffer. Ratio: ") + juce::String (jobRatio));

    LoopBufferHistory::RetimeSource source;
    bool busy = false;
    std::unique_ptr<Layer> retimed, workingCopy;
    try
    {
        if (! cancelled.load())
            retimed = history.makeRetimedLayer (stretch, jobRatio, &cancelled, source, busy);
        if (retimed != nullptr)
            workingCopy = std::make_unique<Layer> (*retimed);
    }
    catch (const std::bad_alloc&)
    {
        retimed.reset(); // the loop too long for the memory left: it stays as it was
    }

    bool landed = false, passing = busy || cancelled.load();
    if (retimed == nullptr)
    {
        if (! passing)
            juce::Logger::writeToLog ("Re-timing the loop failed; the loop is kept.");
    }
    else if (! history.holdForRetimedLayer (source, retimed->getNumSamples()))
    {
        passing = true; // the loop changed, or an overdub began, while it was re-timed
    }
    else
    {
        retimedLayer = retimed.get();
        retimeSource = source;
        handOver = ready;

        bool publishNow = false;
        const bool takenOver = awaitTakeover (publishNow);
        const int seen = playhead.load();
        const int oldLength = std::max (1, source.length);
        const int newLength = std::max (1, retimed->getNumSamples());
        landed = history.endRetimedHold (std::move (retimed), std::move (workingCopy), source, publishNow, jobToTempo);
        if (landed && publishNow) // no block runs: the playhead moves to the matching position here
            playhead.fetch_add (matchingPosition (positionIn (seen, oldLength), oldLength, newLength) - seen);
        if (takenOver)
            awaitFadeEnd();
        passing = ! landed && ! takenOver;
        handOver = idle;
        retimedLayer = nullptr;
        history.releaseRetiredLayers();
    }

    if (passing && ! landed)
        revertTempo = true;
    retiming = false;
}

void TempoChangeHandler::cancelJob()
{
    queuedWorkGuard.invalidate(); // a job not queued yet never will be
    cancelled = true;
    pool->removeJob (job.get(), true, -1);
    retiming = false;
}
