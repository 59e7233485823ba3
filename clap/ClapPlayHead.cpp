/*
 * Turns a CLAP transport into the processor's play-head position. setTransport rebuilds the stored
 * position from scratch, copying a field only when its flag says it is valid and its value is
 * usable. getPosition returns that copy, or nothing when the last call had no transport.
 */
#include "clap/ClapPlayHead.h"

#include <cmath>

void ClapPlayHead::setTransport (const clap::EventTransport* transport, double sampleRate) noexcept
{
    hasPosition = transport != nullptr;
    // Cleared first, so no field from an earlier block survives a transport that lacks it.
    position = {};

    if (transport == nullptr)
        return;

    const auto flags = transport->flags;
    const auto has = [flags] (std::uint32_t flag) { return (flags & flag) != 0; };

    if (has (clap::TransportFlags::hasTempo) && std::isfinite (transport->tempo) && transport->tempo > 0.0)
        position.setBpm (transport->tempo);

    if (has (clap::TransportFlags::hasTimeSignature) && transport->timeSigNumerator > 0
        && transport->timeSigDenominator > 0)
        position.setTimeSignature (TimeSignature { transport->timeSigNumerator, transport->timeSigDenominator });

    if (has (clap::TransportFlags::hasBeatsTimeline))
    {
        // Loop points are set only inside this branch, so a loop without a beats timeline has
        // none, though isLooping still follows its flag.
        position.setPpqPosition ((double) transport->songPosBeats / clap::beatTimeFactor);
        position.setPpqPositionOfLastBarStart ((double) transport->barStart / clap::beatTimeFactor);
        position.setBarCount (transport->barNumber);

        if (has (clap::TransportFlags::isLoopActive))
            position.setLoopPoints (LoopPoints { (double) transport->loopStartBeats / clap::beatTimeFactor,
                                                 (double) transport->loopEndBeats / clap::beatTimeFactor });
    }

    if (has (clap::TransportFlags::hasSecondsTimeline))
    {
        const auto seconds = (double) transport->songPosSeconds / clap::secTimeFactor;
        position.setTimeInSeconds (seconds);

        // The sample position is derived only from a positive rate, by rounding: 1.5 s at 44100 Hz
        // gives 66150 samples.
        if (sampleRate > 0.0)
            position.setTimeInSamples ((int64_t) std::llround (seconds * sampleRate));
    }

    position.setIsPlaying (has (clap::TransportFlags::isPlaying));
    position.setIsRecording (has (clap::TransportFlags::isRecording));
    position.setIsLooping (has (clap::TransportFlags::isLoopActive));
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlayHead::getPosition() const
{
    if (! hasPosition)
        return {};

    return position;
}
