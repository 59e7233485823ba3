#pragma once

#include "engine/QuantizeGrid.h"

#include <cmath>

/**
    How far back a retroactive start or cut may reach: 50 ms for the "1/16" and "1/8"
    divisions, otherwise half a beat but at most 200 ms; in samples at sampleRate with the
    fraction dropped. A tempo that is not a positive finite number counts as 120 BPM.
*/
inline int lookBackWindowSamples (int quantizeIndex, double bpm, double sampleRate) noexcept
{
    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = 120.0;
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;

    const bool shortDivision = quantizeIndex == QuantizeGrid::qDiv16 || quantizeIndex == QuantizeGrid::qDiv8;
    const double windowMs = shortDivision ? 50.0 : std::min (30.0 / bpm * 1000.0, 200.0);
    return static_cast<int> (windowMs * sampleRate / 1000.0);
}
