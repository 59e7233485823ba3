#include "engine/dsp/AttackFinder.h"

#include <algorithm>
#include <cmath>

namespace AttackFinder
{
std::vector<int> find (const float* const* channels, int numChannels, int length, double sampleRate)
{
    std::vector<int> attacks;
    const int frame = std::max (1, (int) std::lround (0.001 * sampleRate));
    const int frames = length / frame;
    constexpr int backgroundFrames = 20;
    if (numChannels < 1 || frames < 2 * backgroundFrames)
        return attacks;

    auto wrap = [length] (long long i) { return (int) (((i % length) + length) % length); };
    auto power = [&] (int i) {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += channels[c][i] * channels[c][i];
        return sum;
    };

    // Frame energies; the samples past the last whole frame join the last one.
    std::vector<float> energy ((std::size_t) frames, 0.0f);
    for (int i = 0; i < length; ++i)
        energy[(std::size_t) std::min (frames - 1, i / frame)] += power (i);
    const float loudest = *std::max_element (energy.begin(), energy.end());
    if (! (loudest > 0.0f))
        return attacks;

    // The mean of the 20 frames before each frame, the cycle's end before its start.
    double sum = 0.0;
    for (int k = frames - backgroundFrames; k < frames; ++k)
        sum += energy[(std::size_t) k];
    std::vector<int> candidates;
    for (int k = 0; k < frames; ++k)
    {
        const float background = (float) (sum / backgroundFrames);
        const float e = energy[(std::size_t) k];
        if (e >= quietLevel * loudest && e >= attackRise * background + 1.0e-12f * loudest)
            candidates.push_back (k);
        sum += e - energy[(std::size_t) ((k - backgroundFrames + frames) % frames)];
    }

    // One attack per hit: the first frame of a run of candidates, and none too soon after a
    // kept one (round the cycle too).
    const int spacing = std::max (1, (int) std::lround (minimumSpacing * sampleRate / frame));
    std::vector<int> kept;
    for (const int k : candidates)
        if (kept.empty() || k - kept.back() >= spacing)
            kept.push_back (k);
    while (kept.size() > 1 && kept.front() + frames - kept.back() < spacing)
        kept.pop_back();

    // The first sample of the rise: from the frame before the attack's, the first sample
    // whose power stands above four times the background's mean power per sample and above
    // 1/400 of the attack's loudest sample (5 % in amplitude).
    for (const int k : kept)
    {
        double before = 0.0;
        for (int j = 1; j <= backgroundFrames; ++j)
            before += energy[(std::size_t) ((k - j + frames) % frames)];
        const float floorPower = 4.0f * (float) (before / (backgroundFrames * frame));
        float peak = 0.0f;
        for (long long i = (long long) k * frame; i < (long long) (k + 3) * frame; ++i)
            peak = std::max (peak, power (wrap (i)));
        const float threshold = std::max (floorPower, peak / 400.0f);
        long long start = (long long) (k + 1) * frame;
        for (long long i = (long long) (k - 1) * frame; i < (long long) (k + 1) * frame; ++i)
            if (power (wrap (i)) > threshold)
            {
                start = i;
                break;
            }
        attacks.push_back (wrap (start));
    }
    std::sort (attacks.begin(), attacks.end());
    return attacks;
}
} // namespace AttackFinder
