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

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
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

// The layer's value at position p for a scramble in the given order over slices of L samples,
// with the linear crossfade of the overlaps at every join.
static float expectedAt (int c, int p, const std::vector<int>& perm, int L, int end, const juce::AudioBuffer<float>& old)
{
    const int slices = (int) perm.size();
    const int length = old.getNumSamples();
    auto tailOf = [&] (int s) { return (long long) (s + 1) * L + 128 > length ? 0 : 128; };
    auto headOf = [&] (int s) { return s == 0 ? 0 : 128; };
    // Contribution of the slice in slot j at p, faded in at its head join.
    float sum = p >= end ? old.getSample (c, p) : 0.0f;
    for (int j = 0; j < slices; ++j)
    {
        const int s = perm[(size_t) j];
        const int head = j == 0 ? 0 : headOf (s);
        const int from = j * L - head, to = (j + 1) * L + tailOf (s);
        if (p < from || p >= to)
            continue;
        float v = old.getSample (c, s * L + (p - j * L));
        const int fadeIn = j == 0 ? 0 : tailOf (perm[(size_t) j - 1]) + head;
        if (p - from < fadeIn)
            v *= (float) (p - from) / (float) fadeIn;
        if (j + 1 < slices)
        {
            const int nextHead = headOf (perm[(size_t) j + 1]);
            const int fadeOut = tailOf (s) + nextHead;
            const int outFrom = (j + 1) * L - nextHead;
            if (fadeOut > 0 && p >= outFrom)
                v *= 1.0f - (float) (p - outFrom) / (float) fadeOut;
        }
        sum += v;
    }
    return sum;
}

TEST (LoopScramble, aKnownOrderGivesItsSlicesAndCrossfadesTheJoins)
{
    struct Case { int length, slice; std::vector<int> perm; };
    const Case cases[] {
        { 96000, 24000, { 3, 0, 1, 2 } },
        { 96000, 24000, { 2, 0, 3, 1 } },
        { 100000, 24000, { 1, 3, 0, 2 } }, // a remainder that belongs to no slice
        { 10000, 3000, { 2, 1, 0 } },
    };
    for (const auto& k : cases)
    {
        const auto old = rampLayer (k.length);
        auto layer = old;
        EXPECT_TRUE (scrambleLoopBuffer (k.slice, layer, order (k.perm)));
        ASSERT_EQ (layer.getNumSamples(), k.length);
        const int end = k.slice * (int) k.perm.size();
        for (int c = 0; c < 2; ++c)
            for (int p = 0; p < k.length; ++p)
                ASSERT_NEAR (layer.getSample (c, p), expectedAt (c, p, k.perm, k.slice, end, old), 1e-6f)
                    << "length " << k.length << " channel " << c << " sample " << p;

        // Away from the joins every slot holds its slice exactly.
        for (size_t j = 0; j < k.perm.size(); ++j)
            for (int q = 256; q < k.slice - 256; ++q)
                ASSERT_EQ (layer.getSample (0, (int) j * k.slice + q), old.getSample (0, k.perm[j] * k.slice + q));
    }

    // Order 4, 1, 2, 3: no crossfade where the cut last slice meets the former first one, and the
    // joins of neighbours in the old loop cross-fade a signal with itself.
    const auto old = rampLayer (96000);
    auto layer = old;
    scrambleLoopBuffer (24000, layer, order ({ 3, 0, 1, 2 }));
    EXPECT_EQ (layer.getSample (0, 23999), old.getSample (0, 95999));
    EXPECT_EQ (layer.getSample (0, 24000), old.getSample (0, 0));
    for (int p = 47872; p < 48128; ++p)
        ASSERT_NEAR (layer.getSample (0, p), old.getSample (0, p - 24000), 1e-6f);
}

TEST (LoopScramble, anOrderThatMovesNothingGivesTheLoopBackExactly)
{
    for (int length : { 96000, 100000, 1000 })
    {
        const auto old = rampLayer (length);
        auto layer = old;
        EXPECT_FALSE (scrambleLoopBuffer (24000, layer, [] (auto&) {}));
        EXPECT_TRUE (sameAudio (layer, old)) << length;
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
        rig.request (step.action);
        rig.settle();
        EXPECT_EQ (rig.history().getLayerLength(), step.length);
        EXPECT_EQ (rig.history().undoRedo.getUndoCount(), ++undoCount);
        // The loop plays on across the edit.
        const auto position = rig.engine().playhead.load();
        rig.blocks (2);
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
        EXPECT_NE (rig.engine().playhead.load(), position);
    }
    for (auto it = before.rbegin(); it != before.rend(); ++it)
    {
        rig.request (ActionID::Undo);
        rig.settle();
        EXPECT_TRUE (sameAudio (rig.history().copyCurrentLayer(), *it));
    }

    // Refusals: an empty loop, and a slice length of 0 or below, make no step.
    EXPECT_FALSE (rig.history().scramble (false, 0));
    EXPECT_FALSE (rig.history().scramble (false, -1));
    EXPECT_FALSE (rig.history().scramble (true, slice));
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
    EXPECT_TRUE (sameAudio (rig.history().copyCurrentLayer(), loop));
    EXPECT_EQ (rig.history().getDirtyRange(), std::make_pair (0, 50000));
}
