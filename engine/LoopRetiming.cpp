#include "engine/LoopRetiming.h"

#include "engine/dsp/TimeStretcher.h"
#include "kit/SRCResampler.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace LoopRetiming
{
namespace
{
/** The loop's samples from `from` (negative: before its start) on, wrapping as often as
    needed: the lead-in of a cycle. */
std::vector<float> cyclicRun (const float* loop, int length, long long from, int count)
{
    std::vector<float> run ((std::size_t) std::max (0, count));
    long long index = ((from % length) + length) % length;
    for (auto& sample : run)
    {
        sample = loop[index];
        if (++index == length)
            index = 0;
    }
    return run;
}

bool isCancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

class FunctionJob : public juce::ThreadPoolJob
{
public:
    explicit FunctionJob (std::function<void()> fn) : juce::ThreadPoolJob ("Loop resampling"), work (std::move (fn)) {}

    JobStatus runJob() override
    {
        work();
        return jobHasFinished;
    }

private:
    std::function<void()> work;
};

/** Of the whole numbers from `from` on (64 of them), the one whose product with ratio is
    closest to whole: a span starting there starts on an output sample. */
int nearlyWholeAfter (int from, double ratio) noexcept
{
    int best = from;
    double bestFraction = 1.0;
    for (int a = from; a < from + 64; ++a)
    {
        const double fraction = std::abs (a * ratio - std::round (a * ratio));
        if (fraction < bestFraction)
        {
            bestFraction = fraction;
            best = a;
        }
    }
    return best;
}

/** Output samples [firstOut, firstOut + count) of every channel of the resampled cycle, from
    one converter for all the channels (it shares the filter's work between them), run in from
    the loop's input sample `firstIn` (firstIn x ratio = firstOut, nearly). dests point at
    each channel's firstOut. */
bool resampleSpan (const float* const* loops, int channels, int length, double ratio, int firstIn, float* const* dests, int count,
                   const std::atomic<bool>* cancel)
{
    // The sinc filter reaches about 140 input samples each way at ratio 1, further when it
    // narrows for a lower output rate. The lead-in's output length is as close to whole as
    // can be, so that the span's first input sample falls on an output sample.
    const int reach = (int) std::ceil (256.0 / std::min (ratio, 1.0));
    const int lead = nearlyWholeAfter (reach, ratio);
    const long long skip = std::llround (lead * ratio);
    const long long wanted = skip + count;

    long long produced = 0;
    // What the converter did not deliver stays silent; each span clears only its own part, so
    // no thread touches the whole destination first.
    auto finish = [&] (bool done) {
        const auto written = (int) std::clamp (produced - skip, 0LL, (long long) count);
        for (int c = 0; c < channels; ++c)
            std::fill (dests[c] + written, dests[c] + count, 0.0f);
        return done;
    };

    kit::SRCResampler converter (channels);
    if (! converter.isValid())
        return finish (false);
    converter.setRatio (ratio);

    // The converter reads the cycle from `lead` samples before firstIn to `reach` samples past
    // the loop's end, interleaved a chunk at a time.
    constexpr long chunk = 4096;
    const long long total = lead + (long long) (length - firstIn) + reach;
    long long next = ((((long long) firstIn - lead) % length) + length) % length;
    long long staged = 0;
    std::vector<float> in ((std::size_t) (chunk * channels)), out ((std::size_t) (2 * chunk * channels));
    long inFrames = 0, inUsed = 0;

    while (produced < wanted)
    {
        if (isCancelled (cancel))
            return finish (false);

        if (inUsed == inFrames && staged < total)
        {
            inFrames = (long) std::min<long long> (chunk, total - staged);
            inUsed = 0;
            for (long f = 0; f < inFrames; ++f)
            {
                for (int c = 0; c < channels; ++c)
                    in[(std::size_t) (f * channels + c)] = loops[c][next];
                if (++next == length)
                    next = 0;
            }
            staged += inFrames;
        }

        const bool endOfInput = staged == total && inUsed == inFrames;
        const auto result = converter.process (in.data() + inUsed * channels, inFrames - inUsed, out.data(), 2 * chunk, ratio, endOfInput);
        if (result.error != 0)
            return finish (false);

        // Keep the part of this output that belongs to the span.
        const long long first = std::max (produced, skip);
        const long long last = std::min (produced + result.generated, wanted);
        for (int c = 0; c < channels; ++c)
            for (long long f = first; f < last; ++f)
                dests[c][f - skip] = out[(std::size_t) ((f - produced) * channels + c)];
        produced += result.generated;

        if (endOfInput)
        {
            if (result.generated == 0)
                break; // flushed: the rest stays silent
        }
        else
        {
            if (result.used == 0 && result.generated == 0)
                return finish (false); // no progress: never spin
            inUsed += result.used;
        }
    }
    return finish (true);
}

/** Where span s of spans starts: its first input sample and its first output sample. */
std::pair<int, int> spanStart (int s, int spans, int length, double ratio, int outLength) noexcept
{
    if (s == 0)
        return { 0, 0 };
    if (s >= spans)
        return { length, outLength };
    const int in = std::min (length - 1, nearlyWholeAfter ((int) ((long long) length * s / spans), ratio));
    return { in, (int) std::min<long long> (outLength, std::llround (in * ratio)) };
}

bool checkArguments (int length, double ratio) noexcept
{
    return ratio >= minimumRatio && ratio <= maximumRatio && length >= 0;
}
} // namespace

bool resampleChannel (const float* loop, int length, double ratio, float* dest, int outLength, const std::atomic<bool>* cancel)
{
    outLength = std::max (0, outLength);
    std::fill (dest, dest + outLength, 0.0f);
    if (! checkArguments (length, ratio))
        return false; // the converter would refuse the ratio: nothing would ever come out
    if (length < 1 || outLength == 0)
        return true;
    return resampleSpan (&loop, 1, length, ratio, 0, &dest, outLength, cancel);
}

bool resampleChannels (const juce::AudioBuffer<float>& source, int length, double ratio, juce::AudioBuffer<float>& dest,
                       int outLength, juce::ThreadPool* pool, const std::atomic<bool>* cancel)
{
    const int channels = std::min (source.getNumChannels(), dest.getNumChannels());
    if (! checkArguments (length, ratio) || length < 1)
    {
        for (int c = 0; c < channels; ++c)
            std::fill (dest.getWritePointer (c), dest.getWritePointer (c) + std::max (0, outLength), 0.0f);
        return checkArguments (length, ratio);
    }
    if (outLength < 1 || channels < 1)
        return true;

    // Each part of a long loop is an independent conversion of all the channels with its own
    // run-in: the parts start on input samples that fall (nearly) on output samples, so they
    // join without a seam. A long loop is cut into as many parts as the pool has threads, none
    // shorter than about 0.7 s at 48 kHz.
    const int spans = pool == nullptr ? 1 : std::clamp (length / 32768, 1, std::max (1, pool->getNumThreads()));
    // The channel pointers are taken here, once: asking the buffers for them marks the
    // destination as not clear, a write the helpers must not race on.
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (int c = 0; c < channels; ++c)
    {
        inputs.push_back (source.getReadPointer (c));
        outputs.push_back (dest.getWritePointer (c));
    }
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    auto work = [&] {
        std::vector<float*> spanOutputs ((std::size_t) channels);
        for (int s = next++; s < spans; s = next++)
        {
            const auto [firstIn, firstOut] = spanStart (s, spans, length, ratio, outLength);
            const int endOut = spanStart (s + 1, spans, length, ratio, outLength).second;
            for (int c = 0; c < channels; ++c)
                spanOutputs[(std::size_t) c] = outputs[(std::size_t) c] + firstOut;
            if (endOut > firstOut
                && ! resampleSpan (inputs.data(), channels, length, ratio, firstIn, spanOutputs.data(), endOut - firstOut, cancel))
                failed = true;
        }
    };

    // Helpers that the pool has not started by the time this thread runs out of work are
    // withdrawn, so a busy pool never stalls it.
    std::vector<std::unique_ptr<FunctionJob>> helpers;
    if (pool != nullptr)
        for (int s = 1; s < spans; ++s)
        {
            helpers.push_back (std::make_unique<FunctionJob> (work));
            pool->addJob (helpers.back().get(), false);
        }
    work();
    for (auto& helper : helpers)
        pool->removeJob (helper.get(), false, -1);
    return ! failed;
}

bool stretch (const juce::AudioBuffer<float>& source, int length, int outLength, double sampleRate,
              juce::AudioBuffer<float>& dest, const std::atomic<bool>* cancel)
{
    const int channels = source.getNumChannels();
    outLength = std::max (1, outLength);
    length = std::min (length, source.getNumSamples());
    if (channels < 1 || length < 1)
        return false;

    const int window = std::max (1, (int) (0.1 * sampleRate));
    const int interval = std::max (1, (int) (0.0125 * sampleRate));
    TimeStretcher stretcher;
    stretcher.configure (channels, window, interval);
    stretcher.reset();
    stretcher.setCancelFlag (cancel);

    // The stretcher's output lags its input by `delay` output samples, and it only ever
    // looks back. So it is fed the loop as a cycle that starts delay / ratio samples in,
    // after a lead-in of what comes before that: its output then starts on the loop's first
    // sample and carries real audio up to the loop's end, which joins its start without a gap.
    const double ratio = (double) outLength / (double) length;
    const int lead = 2 * window;
    const int leadOut = (int) std::lround (lead * ratio);
    const double delay = TimeStretcher::latencyInOutputSamples (window, ratio);
    const int start = (int) (std::llround (delay / ratio) % length);

    std::vector<std::vector<float>> before, leadOutput;
    std::vector<const float*> beforePointers, tailPointers, headPointers;
    std::vector<float*> leadPointers, tailOutPointers, headOutPointers;
    dest.setSize (channels, outLength, false, false, false);

    // The cycle from `start`: the loop's tail, then its head; each part gets its share of the
    // output.
    const int tail = length - start;
    const int tailOut = (int) std::lround ((double) outLength * tail / length);
    for (int c = 0; c < channels; ++c)
    {
        before.push_back (cyclicRun (source.getReadPointer (c), length, (long long) start - lead, lead));
        leadOutput.emplace_back ((std::size_t) std::max (1, leadOut));
    }
    for (int c = 0; c < channels; ++c)
    {
        beforePointers.push_back (before[(std::size_t) c].data());
        leadPointers.push_back (leadOutput[(std::size_t) c].data());
        tailPointers.push_back (source.getReadPointer (c) + start);
        headPointers.push_back (source.getReadPointer (c));
        tailOutPointers.push_back (dest.getWritePointer (c));
        headOutPointers.push_back (dest.getWritePointer (c) + tailOut);
    }

    return stretcher.process (beforePointers.data(), lead, leadPointers.data(), leadOut)
           && stretcher.process (tailPointers.data(), tail, tailOutPointers.data(), tailOut)
           && stretcher.process (headPointers.data(), start, headOutPointers.data(), outLength - tailOut);
}
} // namespace LoopRetiming
