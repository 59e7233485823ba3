#include "engine/LoopScramble.h"
#include "support/ControllerRig.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
float rampAt (int c, int i) { return (float) i / 200000.0f + (c == 0 ? 0.0f : 0.5f); }

juce::AudioBuffer<float> rampLayer (int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, rampAt (c, i));
    return b;
}

ScrambleShuffle order (std::vector<int> indices)
{
    return [indices] (std::vector<ScrambleSlice>& slices) {
        std::vector<ScrambleSlice> out;
        for (int i : indices)
            out.push_back (std::move (slices[(size_t) i]));
        slices = std::move (out);
    };
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (LoopScramble, cutsWholeSlicesWithTheirOverlapsAndStopsOnABadSliceLength)
{
    struct Case { int length, slice; std::vector<std::pair<int, int>> spans; int end; };
    const Case cases[] {
        { 96000, 24000, { { 0, 24128 }, { 23872, 48128 }, { 47872, 72128 }, { 71872, 96000 } }, 96000 },
        { 100000, 24000, { { 0, 24128 }, { 23872, 48128 }, { 47872, 72128 }, { 71872, 96128 } }, 96000 },
        { 1000, 24000, {}, 0 },
        { 1000, 0, {}, 0 },
        { 1000, -5, {}, 0 },
    };
    for (const auto& k : cases)
    {
        const auto layer = rampLayer (k.length);
        std::vector<ScrambleSlice> slices;
        EXPECT_EQ (cutIntoSlices (k.slice, slices, layer), k.end) << k.length << " / " << k.slice;
        ASSERT_EQ (slices.size(), k.spans.size()) << k.length << " / " << k.slice;
        for (size_t i = 0; i < slices.size(); ++i)
        {
            const auto [from, to] = k.spans[i];
            ASSERT_EQ (slices[i].audio.getNumSamples(), to - from);
            EXPECT_EQ (slices[i].headOverlap, i == 0 ? 0 : 128);
            EXPECT_EQ (slices[i].tailOverlap, to == k.length ? 0 : 128);
            EXPECT_EQ (slices[i].audio.getSample (1, 0), rampAt (1, from));
        }
    }
}

namespace
{
/** The scrambled layer worked out sample by sample from the old one: slot j holds slice perm[j];
    a join crossfades linearly over what the slice before holds past its end plus the slice's
    head overlap, unless the two slices were neighbours; what the last slot's slice holds past
    the end of the slots crossfades into the remainder unless it was the last slice before. */
struct ScrambleModel
{
    const juce::AudioBuffer<float>& old;
    std::vector<int> perm;
    int L;

    int length() const { return old.getNumSamples(); }
    int overlap() const { return std::min (128, L / 2); }
    int head (int s) const { return s == 0 ? 0 : overlap(); }
    int after (int s) const { return (s + 1) * L + overlap() > length() ? length() - (s + 1) * L : overlap(); }
    float original (int c, int s, int offset) const { return old.getSample (c, s * L + offset); }

    float at (int c, int p) const
    {
        const int n = (int) perm.size(), end = n * L;
        if (p >= end)
        {
            const int s = perm.back();
            const int fade = std::min (after (s), length() - end);
            if (s == n - 1 || p >= end + fade)
                return old.getSample (c, p);
            const float k = (float) (p - end) / (float) fade;
            return old.getSample (c, p) * k + original (c, s, p - end + L) * (1.0f - k);
        }
        float sum = 0.0f;
        for (int j = 0; j < n; ++j)
        {
            const int s = perm[(size_t) j];
            const int from = j == 0 ? 0 : j * L - head (s);
            const int to = (j + 1) * L + (j + 1 < n ? after (s) : 0);
            if (p < from || p >= to)
                continue;
            float v = original (c, s, p - j * L);
            if (j > 0 && perm[(size_t) j - 1] + 1 != s && p < j * L + after (perm[(size_t) j - 1]))
                v *= (float) (p - from) / (float) (head (s) + after (perm[(size_t) j - 1]));
            if (j + 1 < n)
            {
                const int next = perm[(size_t) j + 1];
                const int outFrom = (j + 1) * L - head (next);
                if (p >= outFrom)
                {
                    if (next == s + 1)
                        continue; // neighbours: the next slot holds the same samples, unfaded
                    v *= 1.0f - (float) (p - outFrom) / (float) (head (next) + after (s));
                }
            }
            sum += v;
        }
        return sum;
    }
};

juce::AudioBuffer<float> sineLayer (int length, double period)
{
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * i / period + c)));
    return b;
}
} // namespace

TEST (LoopScramble, aKnownOrderGivesItsSlicesAndCrossfadesTheJoins)
{
    struct Case { int length, slice; std::vector<int> perm; bool newLoopJoin; };
    const Case cases[] {
        { 96000, 24000, { 3, 0, 1, 2 }, true },
        { 96000, 24000, { 2, 0, 3, 1 }, true },
        { 96000, 24000, { 0, 2, 1, 3 }, false }, // the loop still starts and ends as it did
        { 96000, 24000, { 0, 1, 3, 2 }, true },  // ... but here its end is new
        { 100000, 24000, { 1, 3, 0, 2 }, true }, // a remainder that belongs to no slice
        { 100000, 24000, { 0, 1, 3, 2 }, false }, // the remainder still ends the loop
        { 96100, 24000, { 1, 3, 0, 2 }, true },  // the last slice cut 100 samples past its end
        { 96100, 24000, { 0, 2, 1, 3 }, false },
        { 10000, 3000, { 2, 1, 0 }, true },
        { 2000, 200, { 4, 9, 0, 1, 2, 7, 3, 8, 5, 6 }, true }, // slices shorter than two overlaps
        { 1000, 3, { 1, 0 }, true },
    };
    for (const auto& k : cases)
    {
        auto perm = k.perm;
        if (k.slice == 3) // every slice of the layer, the first two swapped
            for (int i = 2; i < 333; ++i)
                perm.push_back (i);
        const auto old = rampLayer (k.length);
        auto layer = old;
        EXPECT_EQ (scrambleLoopBuffer (k.slice, layer, order (perm)), k.newLoopJoin) << k.length;
        ASSERT_EQ (layer.getNumSamples(), k.length);
        const ScrambleModel model { old, perm, k.slice };
        for (int c = 0; c < 2; ++c)
            for (int p = 0; p < k.length; ++p)
                ASSERT_NEAR (layer.getSample (c, p), model.at (c, p), 1e-6f)
                    << "length " << k.length << " slice " << k.slice << " channel " << c << " sample " << p;

        // Away from the joins every slot holds its slice exactly.
        for (size_t j = 0; j < perm.size(); ++j)
            for (int q = 256; q < k.slice - 256; ++q)
                ASSERT_EQ (layer.getSample (0, (int) j * k.slice + q), old.getSample (0, perm[j] * k.slice + q));
    }

    // Order 4, 1, 2, 3: no crossfade where the cut last slice meets the former first one, and
    // none between former neighbours, which come back bit for bit.
    const auto old = rampLayer (96000);
    auto layer = old;
    scrambleLoopBuffer (24000, layer, order ({ 3, 0, 1, 2 }));
    EXPECT_EQ (layer.getSample (0, 23999), old.getSample (0, 95999));
    EXPECT_EQ (layer.getSample (0, 24000), old.getSample (0, 0));
    for (int p = 24000; p < 96000; ++p)
        ASSERT_EQ (layer.getSample (0, p), old.getSample (0, p - 24000)) << p;
}

// Every order of four slices, with and without a remainder: no step between two samples is
// larger than the signal's own steepest step plus a full swing spread over the shortest
// crossfade. A join without its crossfade jumps by up to the whole swing. The fixture is 13
// cycles of a sine: its own end runs smoothly into its start, as a committed loop's faded ends
// do, while its slices start at different phases.
TEST (LoopScramble, noOrderMakesAClickAtItsJoins)
{
    for (int length : { 96000, 100000, 96100 })
    {
        const double period = length / 13.0;
        const auto old = sineLayer (length, period);
        const float limit = (float) (2.0 * juce::MathConstants<double>::pi * 0.5 / period) + 1.0f / 100.0f;
        std::vector<int> perm { 0, 1, 2, 3 };
        do
        {
            auto layer = old;
            scrambleLoopBuffer (24000, layer, order (perm));
            for (int c = 0; c < 2; ++c)
                for (int p = 1; p < length; ++p)
                    ASSERT_LE (std::abs (layer.getSample (c, p) - layer.getSample (c, p - 1)), limit)
                        << "length " << length << " order " << perm[0] << perm[1] << perm[2] << perm[3] << " sample " << p;
        } while (std::next_permutation (perm.begin(), perm.end()));
    }
}

TEST (LoopScramble, anOrderThatMovesNothingGivesTheLoopBackExactly)
{
    struct Case { int length, slice; };
    for (const auto& k : { Case { 96000, 24000 }, Case { 100000, 24000 }, Case { 96100, 24000 }, Case { 1000, 24000 }, Case { 2000, 200 } })
    {
        const auto old = rampLayer (k.length);
        auto layer = old;
        EXPECT_FALSE (scrambleLoopBuffer (k.slice, layer, [] (auto&) {}));
        EXPECT_TRUE (bitIdentical (layer, old)) << k.length;
    }
}

TEST (LoopScramble, theActionsMakeOneUndoStepEachAndUndoRestoresTheLayerBitForBit)
{
    ControllerRig rig;
    rig.set ("loop_subdiv", 0.0f);
    const int slice = rig.transport().grid.getSubdivisionSamples (48000.0);
    ASSERT_GT (slice, 0);
    rig.history().replaceHistory (rampLayer (4 * slice + 1000), 48000.0);
    rig.settle();
    rig.transport().togglePlay (true);
    rig.blocks (4);

    struct Step { ActionID action; int length; };
    const int base = 4 * slice + 1000;
    const Step steps[] { { ActionID::DoubleLoop, 2 * base }, { ActionID::HalfLoop, base }, { ActionID::ScrambleLoop, base }, { ActionID::HalfLoop, base / 2 } };
    std::vector<juce::AudioBuffer<float>> before;
    int undoCount = rig.history().undoRedo.getUndoCount();
    for (const auto& step : steps)
    {
        before.push_back (rig.history().copyCurrentLayer());
        const auto position = rig.engine().playhead.load();
        rig.request (step.action);
        rig.settle();
        EXPECT_EQ (rig.history().getLayerLength(), step.length);
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), ++undoCount);
        // The loop plays on across the edit from where it was (wrapped into a shorter loop).
        rig.blocks (2);
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
        EXPECT_EQ (rig.engine().playhead.load(), (position % step.length + 2 * rig.blockSize) % step.length);
    }
    for (auto it = before.rbegin(); it != before.rend(); ++it)
    {
        rig.request (ActionID::Undo);
        rig.settle();
        EXPECT_TRUE (bitIdentical (rig.history().copyCurrentLayer(), *it));
    }

    // Refusals: an empty loop, and a slice length of 0 or below, make no step.
    EXPECT_FALSE (rig.history().scramble (false, 0));
    EXPECT_FALSE (rig.history().scramble (false, -1));
    EXPECT_FALSE (rig.history().scramble (true, slice));

    // While an overdub writes the layer that plays, an edit would leave its writes behind on the
    // replaced layer: refused, and the overdub lands.
    rig.overdub (4);
    ASSERT_TRUE (rig.history().isOverdubbing());
    const int stepsBefore = rig.history().undoRedo.getUndoCount();
    EXPECT_FALSE (rig.history().scramble (false, slice, [] (auto&) {}));
    EXPECT_FALSE (rig.history().doubleOrHalve (false, false));
    rig.request (ActionID::Play);
    rig.settle();
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), stepsBefore);
    EXPECT_FALSE (bitIdentical (rig.history().copyCurrentLayer(), before.front())); // the overdub is in the loop

    rig.history().clear();
    rig.settle();
    EXPECT_FALSE (rig.history().scramble (false, slice));
}

TEST (LoopScramble, anIdentityOrderIsStillOneUndoStep)
{
    ControllerRig rig;
    const auto loop = rampLayer (50000);
    rig.history().replaceHistory (juce::AudioBuffer<float> (loop), 48000.0);
    EXPECT_TRUE (rig.history().scramble (false, 10000, [] (auto&) {}));
    rig.settle();
    EXPECT_EQ (rig.history().undoRedo.getUndoCount(), 1);
    EXPECT_TRUE (bitIdentical (rig.history().copyCurrentLayer(), loop));
    EXPECT_EQ (rig.history().getDirtyRange(), std::make_pair (0, 50000));
}

// Before prepare there is no sample rate and so no slice length: the action must neither hang
// cutting slices of 0 samples nor make a step.
TEST (LoopScramble, theActionBeforePrepareMakesNoStep)
{
    Looper looper;
    auto& history = looper.looperProc.loopBufferHistory;
    history.replaceHistory (rampLayer (50000), 48000.0);
    looper.looperProc.transportManager.sendSynchronousChangeMessage(); // re-evaluates the flags
    ASSERT_TRUE (looper.controller->isActionEnabled (ActionID::ScrambleLoop));
    looper.controller->performAction (ActionID::ScrambleLoop, ActionSource::GUIAction);
    looper.mainThreadAction->drain();
    EXPECT_EQ (history.undoRedo.getUndoCount(), 0);
    EXPECT_TRUE (bitIdentical (history.copyCurrentLayer(), rampLayer (50000)));
}
