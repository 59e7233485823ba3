#include "engine/OverdubHold.h"

#include <thread>

void OverdubHold::prepare (int channels, int samples)
{
    held.setSize (std::max (1, channels), std::max (1, samples));
    held.clear();
}

void OverdubHold::open() noexcept
{
    heldRunCount = 0;
    holdOpen = true;
}

void OverdubHold::closeAndWait() noexcept
{
    holdOpen = false;
    while (heldBusy.load())
        std::this_thread::yield(); // a pass is inside the hold: a few samples' copy
}

int OverdubHold::beginHeldWrite (const Layer& layer, int position, int count, bool refuse) noexcept
{
    // Announced before looking at holdOpen: whoever closes the hold looks at heldBusy after
    // closing it (both sequentially consistent), so one of the two sees the other.
    heldBusy = true;
    const int runs = heldRunCount.load();
    const int offset = runs > 0 ? heldRuns[(size_t) runs - 1].offset + heldRuns[(size_t) runs - 1].count : 0;
    if (! holdOpen.load() || refuse || runs >= maxHeldRuns || position < 0 || count < 0
        || position + count > layer.getNumSamples() || offset + count > held.getNumSamples())
    {
        heldBusy = false;
        return -1;
    }

    // The loop as this pass finds it: the layer, under what earlier passes of the same overdub
    // wrote over it (a loop shorter than the wait comes round again, and builds on them).
    const int channels = std::min (layer.getNumChannels(), held.getNumChannels());
    for (int c = 0; c < channels; ++c)
        held.copyFrom (c, offset, layer, c, position, count);
    for (int r = 0; r < runs; ++r)
    {
        const auto& run = heldRuns[(size_t) r];
        const int lo = std::max (position, run.position);
        const int hi = std::min (position + count, run.position + run.count);
        if (lo < hi)
            for (int c = 0; c < channels; ++c)
                held.copyFrom (c, offset + lo - position, held, c, run.offset + lo - run.position, hi - lo);
    }
    heldPass = { position, count, offset };
    return offset;
}

void OverdubHold::endHeldWrite() noexcept
{
    // A pass that goes on where the last one ended extends it: the runs count the loop's
    // wraps and turns, not the blocks.
    const int runs = heldRunCount.load();
    auto& last = heldRuns[(size_t) std::max (0, runs - 1)];
    if (runs > 0 && last.position + last.count == heldPass.position && last.offset + last.count == heldPass.offset)
    {
        last.count += heldPass.count;
    }
    else
    {
        heldRuns[(size_t) runs] = heldPass;
        heldRunCount.fetch_add (1);
    }
    heldBusy = false; // the run and its samples are there
}

bool OverdubHold::copyHeldWrites (Layer& layer) noexcept
{
    const int runs = heldRunCount.exchange (0);
    for (int r = 0; r < runs; ++r)
    {
        const auto& run = heldRuns[(size_t) r];
        if (run.position < 0 || run.position + run.count > layer.getNumSamples())
            continue;
        for (int c = 0; c < std::min (layer.getNumChannels(), held.getNumChannels()); ++c)
            layer.copyFrom (c, run.position, held, c, run.offset, run.count);
    }
    return runs > 0;
}
