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

TempoChangeHandler::TempoChangeHandler (LoopBufferHistory& h, TransportManager& t, juce::AudioProcessorValueTreeState& parameters)
    : typeValue (parameters.getRawParameterValue (paramID)), history (h), transport (t), job (std::make_unique<RetimeJob> (*this))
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

bool TempoChangeHandler::tempoChanged (double newTempo, int numSamples, juce::AudioProcessor& processor)
{
    // The job owns the loop until it has resumed processing; a host that calls anyway gets
    // nothing done.
    if (retiming.load())
        return true;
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
        return false;
    }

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

    const double ratio = timedTempo / newTempo;
    timedTempo = newTempo;
    heldSamples = -1;
    if (! (ratio >= LoopRetiming::minimumRatio && ratio <= LoopRetiming::maximumRatio))
        return false; // no converter takes it: the loop stays as it is

    processor.suspendProcessing (true);
    jobRatio = ratio;
    jobType = choiceIndex (typeValue) == static_cast<int> (TempoChangeType::STRETCH) ? TempoChangeType::STRETCH : TempoChangeType::REPITCH;
    restartFlag = transport.getState() != TransportState::Stopped;
    jobProcessor = &processor;
    cancelled = false;
    retiming = true;

    // Queuing a pool job locks and may allocate: the message thread does it.
    mainThreadAction->call (queuedWorkGuard.wrap ([this] {
        if (! pool->contains (job.get()))
            pool->addJob (job.get(), false);
    }));
    return true;
}

void TempoChangeHandler::runJob()
{
    const bool stretch = jobType == TempoChangeType::STRETCH;
    juce::Logger::writeToLog ((stretch ? "Time stretching buffer. Ratio: " : "Repitch stretching buffer. Ratio: ") + juce::String (jobRatio));

    const bool restart = restartFlag && requestTransport != nullptr;
    if (restart)
    {
        stopSettled = false;
        requestTransport (false);
        // The Stop travels through the message thread; this marks when it has been done.
        mainThreadAction->call (queuedWorkGuard.wrap ([this] { stopSettled = true; }));
    }

    bool done = false;
    try
    {
        done = stretch ? history.timeStretch (jobRatio, &cancelled) : history.repitch (jobRatio, &cancelled);
    }
    catch (const std::bad_alloc&)
    {
        done = false; // the loop too long for the memory left: it stays as it was
    }
    if (! done)
        juce::Logger::writeToLog ("Re-timing the loop failed; the loop is kept.");

    if (restart)
    {
        // Processing resumes once the looper has stopped, so no block plays the new loop from
        // the old position. Bounded: a message thread that does not come is not waited for.
        const auto deadline = juce::Time::getMillisecondCounter() + 1000;
        while (! stopSettled.load() && ! cancelled.load() && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    jobProcessor->suspendProcessing (false);
    retiming = false;

    if (restart && ! cancelled.load())
        requestTransport (true);
}

void TempoChangeHandler::cancelJob()
{
    queuedWorkGuard.invalidate(); // a job not queued yet never will be
    cancelled = true;
    pool->removeJob (job.get(), true, -1);
    if (retiming.exchange (false) && jobProcessor != nullptr)
        jobProcessor->suspendProcessing (false);
}
