#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "clap/ClapAbi.h"

/**
    The host's transport as the processor's play head.

    The wrapper hands over the transport of each process call before the processor runs; a call
    without a transport gives no position at all. Tempo, time signature and the musical position
    are passed on only when the host's flags say they are valid, so the processor's own fallbacks
    (120 BPM, 4/4, ppq 0) apply to whatever is missing. Audio thread only; nothing allocates.
*/
class ClapPlayHead final : public juce::AudioPlayHead
{
public:
    void setTransport (const clap::EventTransport* transport, double sampleRate) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

private:
    bool hasPosition = false;
    PositionInfo position;
};
