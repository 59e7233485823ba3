// The time-stretched loop: drum attacks keep their rise and place and get no pre-echo, steady
// tones stay clean and in tune, and the attack finder marks where hits begin.

#include "engine/LoopRetiming.h"
#include "engine/dsp/AttackFinder.h"
#include "kit/WorkerPool.h"
#include "support/DrumFixtures.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using common::rate;
using common::pi;

juce::AudioBuffer<float> stretched (const juce::AudioBuffer<float>& loop, double ratio, juce::ThreadPool* pool = nullptr)
{
    juce::AudioBuffer<float> out;
    const int length = loop.getNumSamples();
    EXPECT_TRUE (LoopRetiming::stretch (loop, length, (int) std::lround (length * ratio), rate, out, nullptr, pool));
    return out;
}

/** A chord of three partials (C, E, G), each channel a little different. */
const double chord[] = { 261.63, 329.63, 392.0 };

juce::AudioBuffer<float> chordLoop (int length)
{
    juce::AudioBuffer<float> loop (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            double x = 0.0;
            for (int p = 0; p < 3; ++p)
                x += std::sin (2.0 * pi * chord[p] * t + c * p);
            loop.setSample (c, i, (float) (0.2 * x));
        }
    return loop;
}

struct ToneQuality
{
    double outsideShare = 0.0; // energy farther than 6 Hz from every partial, of the whole
    double worstCents = 0.0;   // the partials' largest pitch error
};

/** The spectrum of 32768 samples from the middle of x (Hann window): how much energy lies away
    from the chord's partials, and where each partial's peak lies (parabolic interpolation of
    the log magnitude). */
ToneQuality toneQuality (const float* x, int length)
{
    constexpr int n = 32768;
    const int from = (length - n) / 2;
    MixedRadixFft fft;
    fft.setSize (n);
    std::vector<std::complex<float>> in (n), spectrum (n);
    for (int i = 0; i < n; ++i)
        in[(std::size_t) i] = (float) (x[from + i] * (0.5 - 0.5 * std::cos (2.0 * pi * i / n)));
    fft.forward (in.data(), spectrum.data());

    const double binHz = rate / n;
    double inside = 0.0, total = 0.0;
    for (int k = 1; k < n / 2; ++k)
    {
        const double e = std::norm (spectrum[(std::size_t) k]);
        total += e;
        for (const double f : chord)
            if (std::abs (k * binHz - f) <= 6.0)
            {
                inside += e;
                break;
            }
    }
    ToneQuality quality { (total - inside) / total, 0.0 };
    for (const double f : chord)
    {
        int peak = (int) std::lround (f / binHz);
        for (int k = peak - 3; k <= peak + 3; ++k)
            if (std::abs (spectrum[(std::size_t) k]) > std::abs (spectrum[(std::size_t) peak]))
                peak = k;
        const double a = std::log (std::abs (spectrum[(std::size_t) peak - 1])), b = std::log (std::abs (spectrum[(std::size_t) peak])),
                     c = std::log (std::abs (spectrum[(std::size_t) peak + 1]));
        const double measured = (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * binHz;
        quality.worstCents = std::max (quality.worstCents, std::abs (1200.0 * std::log2 (measured / f)));
    }
    return quality;
}
} // namespace

// Kicks and snares 0.5 s apart, their true onsets known: at every ratio each hit's 10-90 % rise
// stays that of the input (within 1 ms), the hit starts where its onset lands at the new
// length (within 1 ms), and nothing of it sounds in the 50 ms before (30 dB down at least; the
// input's own tails there are 38 and 52 dB down). A window of 0.1 s spread the attacks over
// 4 to 17 ms and sent up to -12 dB of them ahead.
TEST (LoopStretch, drumAttacksKeepTheirRiseAndPlaceWithoutPreEcho)
{
    using namespace DrumFixtures;
    const int length = (int) (2 * rate), spacing = (int) (0.5 * rate), first = (int) (0.25 * rate);
    for (const auto drum : { Drum::kick, Drum::snare })
    {
        const auto loop = makeDrumLoop (drum, rate, length, first, spacing);
        const auto inputEnvelope = envelope (loop.audio.getReadPointer (0), length, rate);
        const auto input = measureAttack (loop.audio.getReadPointer (0), inputEnvelope, first, rate);

        for (const double ratio : { 0.5, 0.8, 1.2, 2.0 })
        {
            SCOPED_TRACE (juce::String (name (drum)) + " at " + juce::String (ratio));
            const auto out = stretched (loop.audio, ratio);
            const auto env = envelope (out.getReadPointer (0), out.getNumSamples(), rate);
            for (const int onset : loop.onsets)
            {
                const int expected = (int) std::lround (onset * ratio);
                const auto attack = measureAttack (out.getReadPointer (0), env, expected, rate);
                EXPECT_LE (attack.riseMs, input.riseMs + 1.0) << "hit at " << onset;
                EXPECT_LE (attack.preEchoDb, -30.0) << "hit at " << onset;
                EXPECT_NEAR (attack.start - (input.start - first), expected, 0.001 * rate) << "hit at " << onset;
            }
        }
    }
}

// A steady chord has no attacks, so it takes the spectral path whole: under 1.6 % of its
// energy away from its partials and every partial within 2 cents, at every ratio.
TEST (LoopStretch, aSteadyChordStaysCleanAndInTune)
{
    const auto loop = chordLoop ((int) (2 * rate));
    for (const double ratio : { 0.5, 0.8, 1.2, 2.0 })
    {
        SCOPED_TRACE (ratio);
        const auto out = stretched (loop, ratio);
        for (int c = 0; c < 2; ++c)
        {
            const auto quality = toneQuality (out.getReadPointer (c), out.getNumSamples());
            EXPECT_LT (quality.outsideShare, 0.016) << "channel " << c;
            EXPECT_LT (quality.worstCents, 2.0) << "channel " << c;
        }
    }
}

// Where hits begin: within 0.5 ms after the true onset (never before it), for kicks, snares and
// single-sample clicks over a quiet tone; nothing in a steady chord or steady noise.
TEST (LoopStretch, theAttackFinderMarksWhereHitsBeginAndNothingElse)
{
    using namespace DrumFixtures;
    const int length = (int) (2 * rate);
    auto find = [] (const juce::AudioBuffer<float>& audio) {
        return AttackFinder::find (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(), rate);
    };

    for (const auto drum : { Drum::kick, Drum::snare })
    {
        SCOPED_TRACE (name (drum));
        // The first hit on the loop's first sample: the audio before it is the loop's end.
        const auto loop = makeDrumLoop (drum, rate, length, 0, (int) (0.5 * rate));
        const auto attacks = find (loop.audio);
        ASSERT_EQ (attacks.size(), loop.onsets.size());
        for (std::size_t k = 0; k < attacks.size(); ++k)
        {
            EXPECT_GE (attacks[k], loop.onsets[k]);
            EXPECT_LE (attacks[k], loop.onsets[k] + (int) (0.0005 * rate));
        }
    }

    auto clicks = chordLoop (length);
    clicks.applyGain (0.1f);
    const std::vector<int> at { 100, 30000, 50000, 90000 };
    for (const int x : at)
        for (int c = 0; c < 2; ++c)
            clicks.setSample (c, x, 1.0f);
    EXPECT_EQ (find (clicks), at);

    EXPECT_TRUE (find (chordLoop (length)).empty());
    juce::AudioBuffer<float> noise (2, length);
    juce::Random random (11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    EXPECT_TRUE (find (noise).empty());
}

// A chord under kicks and snares: the parts between attacks are stretched side by side on the
// worker pool, and the result is the same, sample for sample, as on the calling thread alone.
// Where one part hands over to the next (2 ms of fade, 5 ms before each hit) the chord does not
// click: no step between samples above 1.5 times the largest of the chord stretched alone.
TEST (LoopStretch, partsStretchedSideBySideMatchOneThreadAndJoinWithoutAClick)
{
    using namespace DrumFixtures;
    const int length = (int) (3 * rate), beat = (int) (0.25 * rate), first = (int) (0.1 * rate);
    auto loop = chordLoop (length);
    const auto kick = makeHit (Drum::kick, rate, beat), snare = makeHit (Drum::snare, rate, beat);
    std::vector<int> onsets;
    for (int onset = first, n = 0; onset + beat <= length; onset += beat, ++n)
    {
        onsets.push_back (onset);
        for (int i = 0; i < beat; ++i)
            for (int c = 0; c < 2; ++c)
                loop.addSample (c, onset + i, (n % 2 == 0 ? kick : snare)[(std::size_t) i]);
    }

    // The product's pool: its threads end of their own accord as it goes, however busy the machine.
    WorkerPool pool (4);
    for (const double ratio : { 0.8, 1.25, 2.0 })
    {
        SCOPED_TRACE (ratio);
        const auto single = stretched (loop, ratio);
        const auto pooled = stretched (loop, ratio, &pool);
        ASSERT_EQ (pooled.getNumSamples(), single.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < single.getNumSamples(); ++i)
                ASSERT_EQ (pooled.getSample (c, i), single.getSample (c, i)) << "channel " << c << ", sample " << i;

        const auto chordAlone = stretched (chordLoop (length), ratio);
        float largestStep = 0.0f;
        for (int i = 1; i < chordAlone.getNumSamples(); ++i)
            largestStep = std::max (largestStep, std::abs (chordAlone.getSample (0, i) - chordAlone.getSample (0, i - 1)));

        const int n = single.getNumSamples(), ms = (int) (0.001 * rate);
        const float* out = single.getReadPointer (0);
        for (const int onset : onsets)
        {
            const int join = (int) std::lround (onset * ratio) - 5 * ms;
            for (int i = join - ms; i < join + 3 * ms; ++i)
                ASSERT_LE (std::abs (out[(i + n) % n] - out[(i - 1 + n) % n]), 1.5f * largestStep) << "join before the hit at " << onset;
        }
    }
}

// A long loop without attacks is stretched in parts side by side on the pool. Each part is as
// clean and in tune as a single stretch, and where the parts join the chord neither dips (two
// vocoders' tones meeting out of phase would cancel) nor steps: every 5 ms there holds the
// chord's own lowest level, and no step is steeper than the chord's own.
TEST (LoopStretch, aLongSteadyLoopStretchedInPartsJoinsWithoutADipOrAStep)
{
    const int length = (int) (20 * rate);
    const auto loop = chordLoop (length);
    WorkerPool pool (4);
    for (const double ratio : { 0.8, 1.2, 2.0 })
    {
        SCOPED_TRACE (ratio);
        const auto out = stretched (loop, ratio, &pool);
        const int n = out.getNumSamples();
        ASSERT_EQ (n, (int) std::lround (length * ratio));

        const int window = (int) (0.005 * rate);
        auto level = [&] (int c, int from) {
            double sum = 0.0;
            for (int i = from; i < from + window; ++i)
            {
                const float x = out.getSample (c, (i + n) % n);
                sum += (double) x * x;
            }
            return std::sqrt (sum / window);
        };
        const int near = (int) (0.1 * rate);
        for (int c = 0; c < 2; ++c)
        {
            // The chord's partials beat: its level over 5 ms has a floor of its own, measured
            // away from the joins.
            double floor = 1.0;
            for (int k = 0; k < 4; ++k)
                for (int from = (int) ((long long) n * k / 4) + 2 * near; from + window < (int) ((long long) n * (k + 1) / 4) - 2 * near; from += window / 2)
                    floor = std::min (floor, level (c, from));
            // The chord's own steepest step, and its spectrum, inside the parts.
            float steepest = 0.0f;
            for (int k = 0; k < 4; ++k)
                for (int i = (int) ((long long) n * k / 4) + 2 * near; i < (int) ((long long) n * (k + 1) / 4) - 2 * near; ++i)
                    steepest = std::max (steepest, std::abs (out.getSample (c, i) - out.getSample (c, i - 1)));
            const auto quality = toneQuality (out.getReadPointer (c) + n / 8 - 20000, 40000);
            EXPECT_LT (quality.outsideShare, 0.016) << "channel " << c;
            EXPECT_LT (quality.worstCents, 2.0) << "channel " << c;

            // Join 0 is the loop's own end, where this chord (not a whole number of its
            // periods) has a step of its own.
            for (int k = 1; k < 4; ++k)
            {
                const int joinAt = (int) ((long long) n * k / 4);
                double lowest = 1.0;
                for (int from = joinAt - near; from < joinAt + near; from += window / 2)
                    lowest = std::min (lowest, level (c, from));
                EXPECT_GT (lowest, 0.8 * floor) << "channel " << c << ", a dip at the join at " << joinAt;

                float step = 0.0f;
                for (int i = joinAt - near; i < joinAt + near; ++i)
                    step = std::max (step, std::abs (out.getSample (c, (i + n) % n) - out.getSample (c, (i - 1 + n) % n)));
                EXPECT_LE (step, 1.1f * steepest) << "channel " << c << ", a step at the join at " << joinAt;
            }
        }
    }
}
