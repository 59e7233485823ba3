/*
 * Fades a loop's edges in place. Each entry point first clamps the length to the layer and asks
 * edgeFadeSamples for the fade; a fade of zero means the loop is left untouched. The shared
 * variant ramps through SharedSamples instead of the buffer's own gain ramp.
 */
#include "engine/LoopEdgeFades.h"

#include "engine/SharedSamples.h"

#include <cmath>
#include <cstring>

void LoopEdgeFades::applyEdgeFades (Layer& layer, int length) const noexcept
{
    length = std::min (length, layer.getNumSamples());
    const int fade = edgeFadeSamples (length);
    if (fade == 0)
        return;
    layer.applyGainRamp (0, fade, 0.0f, 1.0f);
    layer.applyGainRamp (length - fade, fade, 1.0f, 0.0f);
}

void LoopEdgeFades::applyEdgeFadesShared (Layer& layer, int length) const noexcept
{
    length = std::min (length, layer.getNumSamples());
    const int fade = edgeFadeSamples (length);
    if (fade == 0)
        return;
    SharedSamples::applyGainRamp (layer, 0, fade, 0.0f, 1.0f);
    SharedSamples::applyGainRamp (layer, length - fade, fade, 1.0f, 0.0f);
}

int LoopEdgeFades::edgeFadeSamples (int length) const noexcept
{
    const int fade = (int) std::nearbyint (getSampleRate() * 0.015); // 15 ms, ties to even
    // At 48 kHz: 48000 x 0.015 = 720 samples, so a loop of 2160 samples or fewer gets no fade. A
    // rate low enough to round to 0 turns fades off.
    return fade < 1 || length <= 3 * fade ? 0 : fade;
}

void LoopEdgeFades::applyEndFade (Layer& layer, int length) const noexcept
{
    length = std::min (length, layer.getNumSamples());
    if (const int fade = edgeFadeSamples (length))
        layer.applyGainRamp (length - fade, fade, 1.0f, 0.0f);
}

bool LoopEdgeFades::continuesLikeItsStart (const Layer& layer, int cut) const noexcept
{
    // A cut too short for fades still compares one sample, so the check never covers zero samples.
    const int fade = std::max (1, edgeFadeSamples (cut));
    if (cut + fade > layer.getNumSamples())
        return false;
    for (int c = 0; c < layer.getNumChannels(); ++c)
        if (std::memcmp (layer.getReadPointer (c, cut), layer.getReadPointer (c), sizeof (float) * (size_t) fade) != 0)
            return false;
    return true;
}
