/*
 * Tests the short-time Fourier engine the time-stretcher uses, at its 44.1, 48 and 96 kHz frame
 * sizes. Passthrough drives it the way the stretcher does: synthesiseUpTo asks, through a
 * callback, for each block start whose frame must be analysed, analyse turns one channel's frame
 * into that channel's spectrum, getOutputSample reads the overlap-added result, and advance moves
 * the stream on. The tests check that the window's squares overlap-add to one, that unchanged
 * resynthesis returns the input W samples late, that reset clears output and spectra, that padding
 * past the window is ignored, and that none of these calls allocates.
 */
#include "engine/dsp/StftEngine.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// The window length, the hop between frames, and the FFT size the engine is expected to pick for
// them.
struct FrameSize
{
    const char* rate;
    int window, interval, fftSize;
};

// The time-stretcher's frames at 44.1, 48 and 96 kHz.
const std::vector<FrameSize> frameSizes { { "44.1 kHz", 4410, 551, 4608 },
                                          { "48 kHz", 4800, 600, 6144 },
                                          { "96 kHz", 9600, 1200, 12288 } };

/** Streams input through analysis and unchanged resynthesis, reading one output sample at
    a time and advancing after every chunk, as the time-stretcher does. The frame of the
    block at output sample P is input P - W .. P - 1, so the output is the input delayed
    by W samples. */
class Passthrough
{
public:
    Passthrough (StftEngine& engineToUse, const std::vector<std::vector<float>>& inputToUse)
        : engine (engineToUse), input (inputToUse), frame ((std::size_t) engine.getFftSize(), 0.0f)
    {
    }

    std::vector<std::vector<float>> run (int length, int chunk)
    {
        std::vector<std::vector<float>> output (input.size(), std::vector<float> ((std::size_t) length));
        for (int done = 0; done < length; done += chunk)
        {
            // The last chunk may be short: 19200 samples in chunks of 512 end with 256.
            const int count = std::min (chunk, length - done);
            for (int i = 0; i < count; ++i)
            {
                // Indices are relative to the current chunk because advance has already moved the
                // engine on by done samples, so the callback's block start is relative as well and
                // needs done added to find the input.
                engine.synthesiseUpTo (i, [&] (int blockStart) { analyseBlock (done + blockStart); });
                for (std::size_t c = 0; c < input.size(); ++c)
                    output[c][(std::size_t) (done + i)] = engine.getOutputSample ((int) c, i);
            }
            // Advancing after each chunk is what lets the next chunk count from 0 again.
            engine.advance (count);
        }
        return output;
    }

private:
    void analyseBlock (int blockStart)
    {
        const int W = engine.getWindowLength();
        for (std::size_t c = 0; c < input.size(); ++c)
        {
            for (int j = 0; j < W; ++j)
            {
                // The block at P takes input P - W .. P - 1. Sources before the stream's start
                // read as zero, so the block at 600 with W = 4800 sees only 600 real samples.
                const int source = blockStart - W + j;
                // Frame entries from W up to the FFT size keep their initial zeros.
                frame[(std::size_t) j] = source >= 0 && source < (int) input[c].size() ? input[c][(std::size_t) source] : 0.0f;
            }
            engine.analyse ((int) c, frame.data());
        }
    }

    StftEngine& engine;
    const std::vector<std::vector<float>>& input;
    std::vector<float> frame;
};
} // namespace

TEST (StftEngine, WindowSquaresSumToOnePerResidueAndVanishPastTheFrame)
{
    for (const auto& size : frameSizes)
    {
        SCOPED_TRACE (size.rate);
        StftEngine engine;
        engine.resize (2, size.window, size.interval);
        ASSERT_EQ (engine.getFftSize(), size.fftSize);
        ASSERT_EQ (engine.getNumBands(), size.fftSize / 2);

        const auto& window = engine.getWindow();
        ASSERT_EQ ((int) window.size(), size.fftSize);
        // Samples W apart from the same residue modulo the hop overlap, so their squared window
        // values must add up to one for overlap-add to give back the input. At 48 kHz each residue
        // has 4800 / 600 = 8 entries.
        for (int residue = 0; residue < size.interval; ++residue)
        {
            double sum = 0.0;
            for (int k = residue; k < size.window; k += size.interval)
                sum += (double) window[(std::size_t) k] * window[(std::size_t) k];
            ASSERT_NEAR (sum, 1.0, 1e-5) << "residue " << residue;
        }

        // Zeros past the window keep the FFT's padding out of the spectrum.
        for (int k = size.window; k < size.fftSize; ++k)
            ASSERT_EQ (window[(std::size_t) k], 0.0f) << "entry " << k;

        // Bell-shaped: largest in the middle, small at the ends.
        EXPECT_GT (window[(std::size_t) size.window / 2], 10.0f * window[0]);
    }
}

TEST (StftEngine, AnalysisThenResynthesisReproducesTheInputAfterTheFrameDelay)
{
    for (const auto& size : frameSizes)
    {
        SCOPED_TRACE (size.rate);
        StftEngine engine;
        engine.resize (2, size.window, size.interval);

        const int length = 4 * size.window;
        const std::vector<std::vector<float>> input { whiteNoise ((std::size_t) length, 1), whiteNoise ((std::size_t) length, 2) };
        Passthrough passthrough (engine, input);
        const auto output = passthrough.run (length, 512);

        for (std::size_t c = 0; c < input.size(); ++c)
        {
            // The first W - interval samples are built from too few blocks to match the input yet,
            // so they are only checked for being bounded.
            for (int i = 0; i < size.window - size.interval; ++i)
                ASSERT_LE (std::abs (output[c][(std::size_t) i]), 2.0f); // still fading in, but bounded
            for (int i = size.window; i < length; ++i)
                ASSERT_NEAR (output[c][(std::size_t) i], input[c][(std::size_t) (i - size.window)], 1e-5)
                    << "channel " << c << " sample " << i;
        }
    }
}

TEST (StftEngine, ResetStartsANewStreamAtBlockZero)
{
    StftEngine engine;
    engine.resize (1, 4800, 600);
    const std::vector<std::vector<float>> input { whiteNoise (20000, 3) };
    Passthrough first (engine, input);
    first.run (7000, 700);
    // -1 means nothing has been synthesised.
    EXPECT_GT (engine.getValidUntil(), -1);

    engine.reset();
    EXPECT_EQ (engine.getValidUntil(), -1);
    for (int i = 0; i < 4800 + 600; ++i)
        ASSERT_EQ (engine.getOutputSample (0, i), 0.0f);

    std::vector<int> blockStarts;
    engine.synthesiseUpTo (1300, [&] (int blockStart) { blockStarts.push_back (blockStart); });
    // Reaching 1300 needs the blocks at 0, 600 and 1200, and the last of them ends at 1799.
    EXPECT_EQ (blockStarts, (std::vector<int> { 0, 600, 1200 }));
    EXPECT_EQ (engine.getValidUntil(), 1799);

    // The spectra were cleared too, so the blocks added nothing.
    for (int i = 0; i < 4800 + 600; ++i)
        ASSERT_EQ (engine.getOutputSample (0, i), 0.0f);
}

TEST (StftEngine, FrameEntriesPastTheWindowNeverReachTheSpectrum)
{
    StftEngine engine;
    engine.resize (2, 4410, 551);
    const auto samples = whiteNoise (4608, 4);

    // Identical spectra from frames that differ only past the window show that those entries are
    // weighted by zero.
    auto padded = samples;
    for (std::size_t k = 4410; k < padded.size(); ++k)
        padded[k] = 1000.0f;
    auto zeroed = samples;
    for (std::size_t k = 4410; k < zeroed.size(); ++k)
        zeroed[k] = 0.0f;

    engine.analyse (0, padded.data());
    engine.analyse (1, zeroed.data());
    for (int b = 0; b < engine.getNumBands(); ++b)
        ASSERT_EQ (engine.getSpectrum (0)[b], engine.getSpectrum (1)[b]) << "band " << b;
}

TEST (StftEngine, AnalysisAndSynthesisDoNotAllocate)
{
    StftEngine engine;
    engine.resize (2, 4800, 600);
    const std::vector<std::vector<float>> input { whiteNoise (30000, 5), whiteNoise (30000, 6) };
    Passthrough passthrough (engine, input);
    // Running once beforehand keeps any first-use setup out of the allocation count.
    passthrough.run (1000, 500); // warm up outside the counted region

    std::vector<float> frame (6144, 0.25f);
    AllocationCounter counter;
    for (int i = 0; i < 3000; ++i)
        engine.synthesiseUpTo (i, [&] (int) {
            engine.analyse (0, frame.data());
            engine.analyse (1, frame.data());
        });
    engine.advance (3000);
    engine.reset();
    // The count covers advance and reset as well.
    EXPECT_EQ (counter.count(), 0u);
}
