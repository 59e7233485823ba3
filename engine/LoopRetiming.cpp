#include "engine/LoopRetiming.h"

#include "engine/dsp/AttackFinder.h"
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
    explicit FunctionJob (std::function<void()> fn) : juce::ThreadPoolJob ("Loop re-timing"), work (std::move (fn)) {}

    JobStatus runJob() override
    {
        work();
        return jobHasFinished;
    }

private:
    std::function<void()> work;
};

/** Runs work (which takes the next span, part or segment itself, until none is left) on the
    calling thread and on up to helpers of the pool's threads; helpers the pool has not started
    when the caller runs out of work are withdrawn, so a busy pool never stalls it. */
void shareOut (juce::ThreadPool* pool, int helpers, const std::function<void()>& work)
{
    std::vector<std::unique_ptr<FunctionJob>> jobs;
    if (pool != nullptr)
        for (int h = 0; h < helpers; ++h)
        {
            jobs.push_back (std::make_unique<FunctionJob> (work));
            pool->addJob (jobs.back().get(), false);
        }
    work();
    for (auto& job : jobs)
        pool->removeJob (job.get(), false, -1);
}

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

    shareOut (pool, spans - 1, work);
    return ! failed;
}

namespace
{
/** The whole loop through one stretcher, as a cycle: the stretcher's output lags its input
    by `delay` output samples, and it only ever looks back. So it is fed the loop as a cycle
    that starts delay / ratio samples in, after a lead-in of what comes before that: its output
    then starts on the loop's first sample and carries real audio up to the loop's end, which
    joins its start without a gap. */
bool stretchCycle (TimeStretcher& stretcher, const juce::AudioBuffer<float>& source, int length, int outLength, int window,
                   juce::AudioBuffer<float>& dest)
{
    const int channels = source.getNumChannels();
    const double ratio = (double) outLength / (double) length;
    const int lead = 2 * window;
    const int leadOut = (int) std::lround (lead * ratio);
    const double delay = TimeStretcher::latencyInOutputSamples (window, ratio);
    const int start = (int) (std::llround (delay / ratio) % length);

    std::vector<std::vector<float>> before, leadOutput;
    std::vector<const float*> beforePointers, tailPointers, headPointers;
    std::vector<float*> leadPointers, tailOutPointers, headOutPointers;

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

// A loop without attacks, longer than twice this, is stretched in parts of at least this long
// side by side on the worker pool (seconds).
constexpr double shortestPart = 4.0;
// Where two parts join they overlap by this much and cross-fade; the later part may be moved
// by up to partShift against the earlier one, to where their waveforms agree best (seconds).
constexpr double partJoin = 0.05;
constexpr double partShift = 0.01;

/** One part of a loop stretched in parts: output [start - margin, end + join + margin) of the
    whole stretched cycle, from its own stretcher run in over what comes before it. */
struct LoopPart
{
    int start = 0, end = 0;
    std::vector<std::vector<float>> out;
};

bool renderPart (TimeStretcher& stretcher, const juce::AudioBuffer<float>& source, int length, int outLength, int window,
                 int margin, int join, LoopPart& part)
{
    const int channels = source.getNumChannels();
    const double ratio = (double) outLength / (double) length;
    const int lead = 2 * window;
    const int leadOut = (int) std::lround (lead * ratio);
    const double delay = TimeStretcher::latencyInOutputSamples (window, ratio);
    const int count = part.end - part.start + join + 2 * margin;
    const int inCount = (int) std::lround (count / ratio);
    // Output sample j of the stretcher lags its input by `delay`: fed from here, its first
    // output sample is the stretched cycle's sample start - margin.
    const long long from = std::llround ((part.start - margin + delay) / ratio);

    std::vector<std::vector<float>> in;
    std::vector<float> leadOutput ((std::size_t) std::max (1, leadOut));
    std::vector<std::vector<float>> leadOutputs ((std::size_t) channels, leadOutput);
    std::vector<const float*> leadIn, mainIn;
    std::vector<float*> leadOuts, mainOuts;
    part.out.assign ((std::size_t) channels, std::vector<float> ((std::size_t) count));
    for (int c = 0; c < channels; ++c)
        in.push_back (cyclicRun (source.getReadPointer (c), length, from - lead, lead + inCount));
    for (int c = 0; c < channels; ++c)
    {
        leadIn.push_back (in[(std::size_t) c].data());
        mainIn.push_back (in[(std::size_t) c].data() + lead);
        leadOuts.push_back (leadOutputs[(std::size_t) c].data());
        mainOuts.push_back (part.out[(std::size_t) c].data());
    }
    stretcher.reset();
    return stretcher.process (leadIn.data(), lead, leadOuts.data(), leadOut)
           && stretcher.process (mainIn.data(), inCount, mainOuts.data(), count);
}

/** How well the end of `earlier` (read from its offset a) and the start of `later` (from b)
    agree over the join: their normalised correlation, all channels together. */
double agreement (const LoopPart& earlier, int a, const LoopPart& later, int b, int join) noexcept
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t c = 0; c < earlier.out.size(); ++c)
    {
        const float* x = earlier.out[c].data() + a;
        const float* y = later.out[c].data() + b;
        for (int i = 0; i < join; ++i)
        {
            ab += (double) x[i] * y[i];
            aa += (double) x[i] * x[i];
            bb += (double) y[i] * y[i];
        }
    }
    return ab / std::sqrt (aa * bb + 1.0e-30);
}

/** An attack-free loop in parts side by side: each part is stretched by its own stretcher
    (run in over what comes before it, as the whole cycle would be), and each join is a
    cross-fade over partJoin, the later part moved by up to partShift to where the two agree
    best, so that the two phase vocoders' tones meet in phase rather than cancel. */
bool stretchInParts (const juce::AudioBuffer<float>& source, int length, int outLength, double sampleRate, int window,
                     int interval, int parts, juce::AudioBuffer<float>& dest, const std::atomic<bool>* cancel, juce::ThreadPool* pool)
{
    const int channels = source.getNumChannels();
    const int join = std::max (1, (int) std::lround (partJoin * sampleRate));
    const int margin = std::max (0, (int) std::lround (partShift * sampleRate));
    std::vector<LoopPart> all ((std::size_t) parts);
    for (int k = 0; k < parts; ++k)
    {
        all[(std::size_t) k].start = (int) ((long long) outLength * k / parts);
        all[(std::size_t) k].end = (int) ((long long) outLength * (k + 1) / parts);
    }

    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    shareOut (pool, parts - 1, [&] {
        TimeStretcher stretcher;
        stretcher.configure (channels, window, interval);
        stretcher.setCancelFlag (cancel);
        for (int k = next++; k < parts && ! failed; k = next++)
            if (! renderPart (stretcher, source, length, outLength, window, margin, join, all[(std::size_t) k]))
                failed = true;
    });
    if (failed || isCancelled (cancel))
        return false;

    // Each part's offset into its output (margin: no shift). The first part stays where it is;
    // each later one takes the shift that agrees best with the part before it, and the last
    // also with the first, across the loop's end.
    std::vector<int> offset ((std::size_t) parts, margin);
    for (int k = 1; k < parts; ++k)
    {
        const auto& earlier = all[(std::size_t) k - 1];
        const int earlierEnd = offset[(std::size_t) k - 1] + earlier.end - earlier.start;
        double best = -2.0;
        for (int b = 0; b <= 2 * margin; ++b)
        {
            double score = agreement (earlier, earlierEnd, all[(std::size_t) k], b, join);
            if (k == parts - 1)
                score += agreement (all[(std::size_t) k], b + all[(std::size_t) k].end - all[(std::size_t) k].start, all[0], margin, join);
            if (score > best)
            {
                best = score;
                offset[(std::size_t) k] = b;
            }
        }
    }

    const float pi = juce::MathConstants<float>::pi;
    for (int k = 0; k < parts; ++k)
    {
        const auto& part = all[(std::size_t) k];
        const auto& earlier = all[(std::size_t) ((k + parts - 1) % parts)];
        const int from = offset[(std::size_t) k];
        const int earlierEnd = offset[(std::size_t) ((k + parts - 1) % parts)] + earlier.end - earlier.start;
        for (int c = 0; c < channels; ++c)
        {
            float* out = dest.getWritePointer (c) + part.start;
            const float* mine = part.out[(std::size_t) c].data() + from;
            const float* before = earlier.out[(std::size_t) c].data() + earlierEnd;
            const int n = part.end - part.start;
            for (int i = 0; i < n; ++i)
            {
                if (i < join)
                {
                    const float g = 0.5f - 0.5f * std::cos (pi * ((float) i + 0.5f) / (float) join);
                    out[i] = before[i] + g * (mine[i] - before[i]);
                }
                else
                {
                    out[i] = mine[i];
                }
            }
        }
    }
    return true;
}

// How an attack is carried over (in seconds): the audio from a little before its first sample
// to a little after is copied as it is, at its own speed, so the stretcher's window never
// spreads the attack out or ahead of itself. The spectral path takes over behind it.
constexpr double attackPreRoll = 0.005; // copied ahead of the attack's first sample
constexpr double attackHeld = 0.025;    // copied after it
constexpr double joinFade = 0.002;      // from the stretched audio before into the copy
constexpr double releaseFade = 0.010;   // from the copy into the stretched audio behind it

/** The part of the loop from a little before one attack to a little before the next, in the
    input and in the output. */
struct AttackSegment
{
    int inStart = 0, inLength = 0;
    int outStart = 0, outLength = 0;
};

std::vector<AttackSegment> attackSegments (const std::vector<int>& attacks, int length, int outLength, int preRoll)
{
    const double ratio = (double) outLength / (double) length;
    auto wrapIn = [length] (long long i) { return (int) (((i % length) + length) % length); };
    auto wrapOut = [outLength] (long long i) { return (int) (((i % outLength) + outLength) % outLength); };
    std::vector<AttackSegment> segments;
    for (const int attack : attacks)
        segments.push_back ({ wrapIn ((long long) attack - preRoll), 0, wrapOut (std::llround (attack * ratio) - preRoll), 0 });
    for (std::size_t k = 0; k < segments.size(); ++k)
    {
        const auto& next = segments[(k + 1) % segments.size()];
        auto& segment = segments[k];
        segment.inLength = segments.size() == 1 ? length : wrapIn ((long long) next.inStart - segment.inStart);
        segment.outLength = segments.size() == 1 ? outLength : wrapOut ((long long) next.outStart - segment.outStart);
    }
    return segments;
}

/** One thread's stretcher and scratch for the segments it takes. */
struct SegmentWorker
{
    TimeStretcher stretcher;
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

/** Renders one segment into dest (cyclic) and its stretched audio past its end (joinFade
    long, for the join into the next segment's copy) into `overhang`. The stretcher sees the
    segment after a lead-in of what comes before it, and then the segment's end mirrored: never
    the next attack, whose window would otherwise reach back as a pre-echo. */
bool renderSegment (SegmentWorker& worker, const AttackSegment& segment, const juce::AudioBuffer<float>& source, int length,
                    int window, int held, int join, int release, float* const* dest, int outTotal, std::vector<float>* overhang)
{
    const int channels = source.getNumChannels();
    const double ratio = (double) segment.outLength / (double) segment.inLength;
    const int lead = window;
    const int leadOut = (int) std::lround (lead * ratio);
    const int delay = (int) std::lround (TimeStretcher::latencyInOutputSamples (window, ratio));
    const int tail = (int) std::ceil ((delay + join + 2) / ratio) + 1;
    const int tailOut = (int) std::lround (tail * ratio);
    const int inTotal = lead + segment.inLength + tail;
    const int outSamples = leadOut + segment.outLength + tailOut;

    for (int c = 0; c < channels; ++c)
    {
        const float* loop = source.getReadPointer (c);
        auto& in = worker.in[(std::size_t) c];
        in.resize ((std::size_t) inTotal);
        for (int i = 0; i < lead + segment.inLength; ++i)
            in[(std::size_t) i] = loop[(((long long) segment.inStart - lead + i) % length + length) % length];
        for (int j = 0; j < tail; ++j)
        {
            // Mirrored about the segment's end, and back again should the tail be longer.
            const int period = 2 * segment.inLength;
            const int m = j % period;
            const int back = m < segment.inLength ? segment.inLength - 1 - m : m - segment.inLength;
            in[(std::size_t) (lead + segment.inLength + j)] = in[(std::size_t) (lead + back)];
        }
        worker.out[(std::size_t) c].resize ((std::size_t) outSamples);
        worker.inPointers[(std::size_t) c] = in.data();
        worker.outPointers[(std::size_t) c] = worker.out[(std::size_t) c].data();
    }

    auto& stretcher = worker.stretcher;
    stretcher.reset();
    auto run = [&] (int inFrom, int inCount, int outFrom, int outCount) {
        std::vector<const float*> ins ((std::size_t) channels);
        std::vector<float*> outs ((std::size_t) channels);
        for (int c = 0; c < channels; ++c)
        {
            ins[(std::size_t) c] = worker.inPointers[(std::size_t) c] + inFrom;
            outs[(std::size_t) c] = worker.outPointers[(std::size_t) c] + outFrom;
        }
        return stretcher.process (ins.data(), inCount, outs.data(), outCount);
    };
    if (! (run (0, lead, 0, leadOut) && run (lead, segment.inLength, leadOut, segment.outLength)
           && run (lead + segment.inLength, tail, leadOut + segment.outLength, tailOut)))
        return false;

    // The copy of the attack, then a fade into the stretched audio. The copy's first `join`
    // samples are faded in later, against the previous segment's overhang.
    const int copied = std::min (held, segment.outLength);
    const float pi = juce::MathConstants<float>::pi;
    for (int c = 0; c < channels; ++c)
    {
        const float* loop = source.getReadPointer (c);
        const float* stretched = worker.out[(std::size_t) c].data() + leadOut + delay;
        float* out = dest[c];
        for (int j = 0; j < segment.outLength; ++j)
        {
            float copyWeight = 0.0f;
            if (j < copied - release)
                copyWeight = 1.0f;
            else if (j < copied)
                copyWeight = 0.5f + 0.5f * std::cos (pi * ((float) (j - (copied - release)) + 0.5f) / (float) release);
            const float copy = loop[(((long long) segment.inStart + j) % length + length) % length];
            out[(segment.outStart + j) % outTotal] = copyWeight * copy + (1.0f - copyWeight) * stretched[j];
        }
        overhang[c].assign (stretched + segment.outLength, stretched + segment.outLength + join);
    }
    return true;
}
} // namespace

bool stretch (const juce::AudioBuffer<float>& source, int length, int outLength, double sampleRate,
              juce::AudioBuffer<float>& dest, const std::atomic<bool>* cancel, juce::ThreadPool* pool)
{
    const int channels = source.getNumChannels();
    outLength = std::max (1, outLength);
    length = std::min (length, source.getNumSamples());
    if (channels < 1 || length < 1)
        return false;

    const int window = std::max (1, (int) (0.1 * sampleRate));
    const int interval = std::max (1, (int) (0.0125 * sampleRate));
    dest.setSize (channels, outLength, false, false, false);

    const int preRoll = (int) std::lround (attackPreRoll * sampleRate);
    const int held = preRoll + (int) std::lround (attackHeld * sampleRate);
    const int join = std::max (1, (int) std::lround (joinFade * sampleRate));
    const int release = std::max (1, (int) std::lround (releaseFade * sampleRate));

    std::vector<AttackSegment> segments;
    {
        std::vector<const float*> inputs;
        for (int c = 0; c < channels; ++c)
            inputs.push_back (source.getReadPointer (c));
        segments = attackSegments (AttackFinder::find (inputs.data(), channels, length, sampleRate), length, outLength, preRoll);
    }
    // Attacks too close together in the output to copy and fade: the whole loop is stretched.
    for (const auto& segment : segments)
        if (segment.outLength < held + join || segment.inLength < held)
            segments.clear();

    if (segments.empty())
    {
        // A long loop without attacks: in parts side by side, as many as the pool has threads.
        const int parts = pool == nullptr ? 1 : std::min (std::max (1, pool->getNumThreads()), (int) (length / (shortestPart * sampleRate)));
        if (parts > 1 && outLength > parts * 2 * (int) std::lround ((partJoin + partShift) * sampleRate))
            return stretchInParts (source, length, outLength, sampleRate, window, interval, parts, dest, cancel, pool);

        TimeStretcher stretcher;
        stretcher.configure (channels, window, interval);
        stretcher.reset();
        stretcher.setCancelFlag (cancel);
        return stretchCycle (stretcher, source, length, outLength, window, dest);
    }

    // Each segment on its own stretcher: as many as the pool has threads, the calling thread
    // taking part.
    const int workers = pool == nullptr ? 1 : std::clamp ((int) segments.size(), 1, std::max (1, pool->getNumThreads()));
    std::vector<std::vector<std::vector<float>>> overhangs (segments.size(), std::vector<std::vector<float>> ((std::size_t) channels));
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    // Every channel's write pointer is asked for here, once: asking marks the buffer as not
    // clear, a write the helpers must not race on.
    std::vector<float*> outputs;
    for (int c = 0; c < channels; ++c)
        outputs.push_back (dest.getWritePointer (c));
    auto work = [&] {
        SegmentWorker worker;
        worker.stretcher.configure (channels, window, interval);
        worker.stretcher.setCancelFlag (cancel);
        worker.in.resize ((std::size_t) channels);
        worker.out.resize ((std::size_t) channels);
        worker.inPointers.resize ((std::size_t) channels);
        worker.outPointers.resize ((std::size_t) channels);
        for (int k = next++; k < (int) segments.size() && ! failed; k = next++)
            if (! renderSegment (worker, segments[(std::size_t) k], source, length, window, held, join, release, outputs.data(),
                                 outLength, overhangs[(std::size_t) k].data()))
                failed = true;
    };
    shareOut (pool, workers - 1, work);
    if (failed)
        return false;

    // The joins: each segment's copy fades in over the previous segment's overhang.
    const float pi = juce::MathConstants<float>::pi;
    for (std::size_t k = 0; k < segments.size(); ++k)
    {
        const auto& previous = overhangs[(k + segments.size() - 1) % segments.size()];
        for (int c = 0; c < channels; ++c)
        {
            float* out = dest.getWritePointer (c);
            for (int j = 0; j < join; ++j)
            {
                const float in = 0.5f - 0.5f * std::cos (pi * ((float) j + 0.5f) / (float) join);
                float& sample = out[(segments[k].outStart + j) % outLength];
                sample = in * sample + (1.0f - in) * previous[(std::size_t) c][(std::size_t) j];
            }
        }
    }
    return true;
}
} // namespace LoopRetiming
