// Recorded fixtures for the transient detection and the starts it decides: the onsets the
// detector reports for a set of musical signals, and where a looper's first loop starts when
// Record is pressed shortly after a hit. The expected values were recorded from the detector as
// first written; a faster detector must give exactly the same decisions.
#include <gtest/gtest.h>

#include "engine/RetroActiveLoopStartManager.h"
#include "engine/dsp/TransientDetector.h"
#include "OnsetTestHelpers.h"
#include "support/LooperRig.h"

#include <cmath>
#include <cstring>

namespace
{
/** A fixed pseudo-random sequence: the same signal in every run. */
struct Lcg
{
    // All of the generator's memory. Each draw moves it once, so a signal depends on the exact
    // number and order of draws.
    juce::uint32 state;
    float next() noexcept // [-1, 1)
    {
        // A multiply-add on unsigned 32 bits, wrapping modulo 2³² by unsigned arithmetic.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, divided by 2²³ span [0, 2); for example, 8388608 maps to
        // 0.0f after the shift. 24 bits fit a float's mantissa, so each value is exact.
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
    // Maps next()'s [-1, 1) onto [0, 1) and uses one draw.
    float unit() noexcept { return 0.5f * (next() + 1.0f); } // [0, 1)
};

// The underlying values also offset the seed in fixtureSignal, so reordering these would change
// every fixture's signal.
enum class Fixture
{
    drums,  // noise hits of many levels and decays over a quiet tone, different in each channel
    plucks, // decaying notes of many pitches, overlapping, panned
    steps,  // a loud tone whose level jumps up and down
    swells, // noise that swells slowly, with sudden hits in between
};

constexpr Fixture allFixtures[] { Fixture::drums, Fixture::plucks, Fixture::steps, Fixture::swells };

// Used only to label failure messages.
const char* nameOf (Fixture f)
{
    switch (f)
    {
        case Fixture::drums: return "drums";
        case Fixture::plucks: return "plucks";
        case Fixture::steps: return "steps";
        case Fixture::swells: return "swells";
    }
    return "";
}

/** Three seconds of a fixture signal at the given rate; each event's time is in seconds, so the
    signal is the same music at every rate. */
juce::AudioBuffer<float> fixtureSignal (Fixture f, double rate)
{
    // Three seconds of samples, for example 132300 at 44100 Hz or 144000 at 48000 Hz.
    const int length = static_cast<int> (rate * 3.0);
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    auto* left = b.getWritePointer (0);
    auto* right = b.getWritePointer (1);
    const double twoPi = juce::MathConstants<double>::twoPi;
    // Each fixture gets its own seed, so the four signals differ.
    Lcg random { 2024u + static_cast<juce::uint32> (f) };

    switch (f)
    {
        case Fixture::drums:
        {
            // A quiet bed under the hits: 110 Hz at 0.05 on the left, 165 Hz at 0.04 on the right.
            for (int i = 0; i < length; ++i)
            {
                const double t = i / rate;
                left[i] = static_cast<float> (0.05 * std::sin (twoPi * 110.0 * t));
                right[i] = static_cast<float> (0.04 * std::sin (twoPi * 165.0 * t));
            }
            // Hits begin from 0.1 s until 2.9 s. Each lasts up to 0.3 s or to the buffer's end,
            // and the next follows 0.06 to 0.4 s later.
            double t = 0.1;
            while (t < 2.9)
            {
                const float peak = 0.1f + 0.8f * random.unit();
                const double decay = 0.005 + 0.06 * random.unit();
                const int start = static_cast<int> (t * rate);
                for (int k = 0; start + k < length && k < static_cast<int> (rate * 0.3); ++k)
                {
                    // An exponential fall with a time constant of decay seconds; with decay 0.005
                    // the hit drops to peak/e after 240 samples at 48 kHz.
                    const float env = peak * static_cast<float> (std::exp (-(k / rate) / decay));
                    const float a = random.next(), c = random.next();
                    left[start + k] += env * a;
                    // The right channel is 70% of the left's noise plus 30% of fresh noise, so the
                    // channels are alike but not equal.
                    right[start + k] += env * (0.7f * a + 0.3f * c);
                }
                t += 0.06 + 0.34 * random.unit();
            }
            break;
        }
        case Fixture::plucks:
        {
            double t = 0.05;
            while (t < 2.8)
            {
                // 80 Hz times 2 to a power from 0 to 4: from 80 up to 1280 Hz.
                const double freq = 80.0 * std::pow (2.0, 4.0 * random.unit());
                const float peak = 0.1f + 0.7f * random.unit();
                const float pan = random.unit();
                const double attack = 0.001 + 0.004 * random.unit();
                const double decay = 0.05 + 0.4 * random.unit();
                const int start = static_cast<int> (t * rate);
                for (int k = 0; start + k < length; ++k)
                {
                    const double s = k / rate;
                    // A linear rise over the attack, then an exponential fall. The loop ends once
                    // the note is past its attack and below 1e-4, so a quiet tail costs no
                    // samples.
                    const double env = (s < attack ? s / attack : std::exp (-(s - attack) / decay)) * peak;
                    if (s > attack && env < 1.0e-4)
                        break;
                    const auto x = static_cast<float> (env * std::sin (twoPi * freq * s));
                    left[start + k] += x * (1.0f - pan);
                    right[start + k] += x * pan;
                }
                // Notes start 0.08 to 0.38 s apart while decays run up to 0.45 s, so notes
                // overlap.
                t += 0.08 + 0.3 * random.unit();
            }
            break;
        }
        case Fixture::steps:
        {
            const float levels[] { 0.05f, 0.6f, 0.2f, 0.9f, 0.1f, 0.5f, 0.02f, 0.8f, 0.3f, 0.7f, 0.04f, 0.95f };
            for (int i = 0; i < length; ++i)
            {
                const double t = i / rate;
                // One level per quarter second; three seconds use each of the twelve levels once.
                const float level = levels[static_cast<int> (t / 0.25) % 12];
                left[i] = level * static_cast<float> (std::sin (twoPi * 330.0 * t));
                // The same tone on the right, 0.7 rad ahead in phase.
                right[i] = level * static_cast<float> (std::sin (twoPi * 330.0 * t + 0.7));
            }
            break;
        }
        case Fixture::swells:
        {
            for (int i = 0; i < length; ++i)
            {
                const double t = i / rate;
                // A raised cosine from 0 to 0.3 at 0.7 Hz, so one swell lasts about 1.43 s.
                const auto swell = static_cast<float> (0.3 * (0.5 - 0.5 * std::cos (twoPi * 0.7 * t)));
                left[i] = swell * random.next();
                right[i] = swell * random.next();
            }
            // Seven fixed hit times, each 0.1 s long with a 15 ms time constant from a peak of
            // 0.8, added over the swell.
            for (const double hit : { 0.37, 0.81, 1.13, 1.58, 2.02, 2.21, 2.66 })
            {
                const int start = static_cast<int> (hit * rate);
                for (int k = 0; start + k < length && k < static_cast<int> (rate * 0.1); ++k)
                {
                    const float env = 0.8f * static_cast<float> (std::exp (-(k / rate) / 0.015));
                    left[start + k] += env * random.next();
                    right[start + k] += env * random.next();
                }
            }
            break;
        }
    }
    return b;
}

/** The onsets of a detector prepared for blocks of 512, fed in blocks of blockSize. */
std::vector<int> detectOnsets (const juce::AudioBuffer<float>& signal, double rate, int blockSize)
{
    // Always prepared for 512 whatever the block size. Blocks of 37 and 64 are therefore shorter
    // than prepared, and 4096 is longer.
    TransientDetector detector;
    detector.prepare (rate, 512);
    return onsetsInBlocks (detector, signal, blockSize);
}
} // namespace

// Every block size gives the same onsets: 512 is the prepared size, 4096 is taken in pieces.
TEST (OnsetFixtures, theDetectorReportsTheRecordedOnsets)
{
    // Onsets are absolute sample indices and are compared exactly, for three rates and four
    // fixtures.
    const struct
    {
        Fixture fixture;
        double rate;
        std::vector<int> onsets;
    } cases[] {
        { Fixture::drums, 44100, { 3106, 9737, 16634, 24755, 31689, 38378, 45446, 52200, 59884, 66625, 73700, 80317, 87171, 93883, 100933, 112955, 121775, 130595 } },
        { Fixture::plucks, 44100, { 5184, 12467, 20042, 27589, 35576, 52780, 63745, 71997, 78732, 87622, 108294, 120144 } },
        { Fixture::steps, 44100, { 1493, 12518, 30366, 56618, 78668, 95848, 122768 } },
        { Fixture::swells, 44100, { 5117, 11736, 18352, 25024, 31678, 38294, 45132, 51896, 68049, 74718, 81339, 88072, 94701, 101514, 108131, 114770, 132108 } },
        { Fixture::drums, 48000, { 2508, 9730, 16947, 24149, 31494, 40035, 47236, 54904, 62746, 72326, 79527, 87150, 95038, 103061, 110726, 117928, 125570, 132789, 140299 } },
        { Fixture::plucks, 48000, { 5642, 13003, 30028, 39311, 57447, 69382, 78364, 85949, 95371, 109929, 117551, 130769 } },
        { Fixture::steps, 48000, { 1843, 13843, 37625, 61625, 85843, 104324, 133843 } },
        { Fixture::swells, 48000, { 6418, 13636, 20875, 28458, 35662, 42872, 50074, 57402, 74727, 81964, 89250, 96454, 103658, 110859, 118247, 125452, 143283 } },
        { Fixture::drums, 96000, { 6761, 21165, 36430, 52143, 67402, 81812, 99366, 118556, 137469, 152354, 167295, 182777, 197337, 212725, 227134, 242396, 258107, 273816 } },
        { Fixture::plucks, 96000, { 11850, 26573, 41873, 56297, 71703, 86521, 101888, 122389, 136860, 153374, 168575, 185996, 201193, 215798, 231366, 248699, 263457 } },
        { Fixture::steps, 96000, { 3541, 18085, 32630, 47176, 66957, 81358, 95903, 123541, 138085, 171541, 186085, 209648, 224049, 238594, 267541, 282085 } },
        { Fixture::swells, 96000, { 17314, 31921, 46499, 60904, 75305, 89706, 105044, 151693, 166589, 181222, 198400, 212803, 227378, 242923 } },
    };
    for (const auto& c : cases)
    {
        const auto signal = fixtureSignal (c.fixture, c.rate);
        // A fresh detector for each block size; 37 does not divide 512, so block edges fall at
        // every phase.
        for (const int blockSize : { 37, 64, 512, 4096 })
            EXPECT_EQ (detectOnsets (signal, c.rate, blockSize), c.onsets) << nameOf (c.fixture) << " at " << c.rate << " Hz, blocks of " << blockSize;
    }
}

namespace
{
// The transport state just after the press, the playhead and the pending start correction 250 ms
// later, and a hash of the recorded samples up to the playhead.
struct StartOutcome
{
    bool recording;
    int playhead, correction;
    juce::uint64 loopHash;
};

// Hashes the bit pattern of each sample, channel after channel, over at most count samples. Bit
// patterns make 0.0f and -0.0f hash differently, so the check is exact rather than approximate.
juce::uint64 hashOf (const juce::AudioBuffer<float>& b, int count)
{
    juce::uint64 h = 1469598103934665603ull;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < juce::jmin (count, b.getNumSamples()); ++i)
        {
            juce::uint32 bits;
            const float x = b.getSample (c, i);
            std::memcpy (&bits, &x, sizeof bits);
            // XOR each sample's bits in, then multiply by a fixed 64-bit constant, wrapping by
            // unsigned arithmetic.
            h = (h ^ bits) * 1099511628211ull;
        }
    return h;
}

/** Record pressed at pressAt over the drums fixture; what the looper decided 250 ms later. */
StartOutcome startAfterPress (int quantize, int blockSize, long long pressAt)
{
    // Built once and shared by every call; the capture-free lambda below can read it because it is
    // a static local.
    static const auto drums = fixtureSignal (Fixture::drums, 48000.0);
    LooperRig rig (48000.0, blockSize);
    // Feeds the fixture by absolute sample index modulo its length, so the input keeps looping
    // past three seconds.
    rig.input = [] (juce::AudioBuffer<float>& b, long long first) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, drums.getSample (c, static_cast<int> ((first + i) % drums.getNumSamples())));
    };
    // The grid is chosen before any audio runs, so the detector and the grid see the whole
    // lead-in.
    rig.setChoice (QuantizeGrid::quantizeParamID, quantize);
    rig.processUntil (pressAt);
    // The press: recording is armed without the master flag, and the next block is where the
    // decision starts. With a grid the looper can still be waiting, which is why some rows expect
    // recording to be false.
    rig.transport().armRecording (false);
    rig.process();
    const bool recording = rig.transport().getState() == TransportState::Recording;
    // 12000 samples is 250 ms at 48 kHz after the press; the drain follows so the recorded layer
    // is complete before it is read.
    rig.processUntil (pressAt + 12000);
    rig.drain();
    const int playhead = rig.looper.looperProc.playhead.load();
    // Only the samples up to the playhead are hashed, so the hash covers just what the loop has
    // recorded so far.
    return { recording, playhead, rig.history().startCorrection.getOffset(), hashOf (rig.history().copyCurrentLayer(), playhead) };
}
} // namespace

// Presses all over the drums fixture, FREE (a transient start, refined by a second hit within
// 0.1 s), "1 BAR" (a transient start or the wait for the bar line) and "1/8" (a grid point or a
// transient within 50 ms): the state after the press, the playhead, the pending start correction
// and the recorded samples 250 ms later. A transient start lies where the rise that the detector
// found began, 2 ms ahead of it, not at the detection itself, which can come well into the rise:
// the rows it moved were recorded again when that was mended; the detector's onsets (above)
// did not change.
TEST (OnsetFixtures, aPressAfterAHitStartsTheLoopWhereItDidWhenRecorded)
{
    // One row per press, 4321 samples apart across the 3 s fixture, for each of FREE in blocks of
    // 128, one bar in blocks of 512, and eighths in blocks of 64.
    const struct
    {
        int quantize, blockSize;
        long long pressAt;
        bool recording;
        int playhead, correction;
        juce::uint64 loopHash;
    } cases[] {
        { QuantizeGrid::FREE, 128, 2000, true, 12000, 0, 0xa37f97d9e8485cc8ull },
        { QuantizeGrid::FREE, 128, 6321, true, 8672, 3409, 0xc357d1c2d694dc4bull },
        { QuantizeGrid::FREE, 128, 10642, true, 12000, -2304, 0x8b833d824764f356ull },
        { QuantizeGrid::FREE, 128, 14963, true, 10080, 1984, 0x4f8d005119c688a6ull },
        { QuantizeGrid::FREE, 128, 19284, true, 12000, -3861, 0xa69e2cac0233bd03ull },
        { QuantizeGrid::FREE, 128, 23605, true, 11488, 544, 0x51ee2729f388afa2ull },
        { QuantizeGrid::FREE, 128, 27926, true, 8544, 3568, 0xaae48c5281aea3c5ull },
        { QuantizeGrid::FREE, 128, 32247, true, 12000, -2790, 0x7c43026a791fe742ull },
        { QuantizeGrid::FREE, 128, 36568, true, 8544, 3467, 0xe91924e55eecc495ull },
        { QuantizeGrid::FREE, 128, 40889, true, 12000, -950, 0x130e0c2a533c071aull },
        { QuantizeGrid::FREE, 128, 45210, true, 10080, 2026, 0x037f2f6273ca09b3ull },
        { QuantizeGrid::FREE, 128, 49531, true, 12000, -2418, 0x754d752170e491d6ull },
        { QuantizeGrid::FREE, 128, 53852, true, 10976, 1052, 0xce8c6ba58de049cfull },
        { QuantizeGrid::FREE, 128, 58173, true, 7520, 4573, 0xa50dd7cc991db484ull },
        { QuantizeGrid::FREE, 128, 62494, true, 11872, 252, 0x8bd365a0f0850a5dull },
        { QuantizeGrid::FREE, 128, 66815, true, 12000, -4169, 0xeaffe1ff84ffc3b4ull },
        { QuantizeGrid::FREE, 128, 71136, true, 10848, 1190, 0x2b7905a8502a88afull },
        { QuantizeGrid::FREE, 128, 75457, true, 8032, 4070, 0xd3407fab71d16824ull },
        { QuantizeGrid::FREE, 128, 79778, true, 12000, -384, 0xaedbdf995bba04f6ull },
        { QuantizeGrid::FREE, 128, 84099, true, 9056, 3051, 0x5c2c60c8052b8284ull },
        { QuantizeGrid::FREE, 128, 88420, true, 12000, -1369, 0x5380d45f7a510da8ull },
        { QuantizeGrid::FREE, 128, 92741, true, 9824, 2297, 0x61740c1a6dccb133ull },
        { QuantizeGrid::FREE, 128, 97062, true, 12000, -2120, 0xacc83239a777704bull },
        { QuantizeGrid::FREE, 128, 101383, true, 10336, 1678, 0xe6fa571610d74976ull },
        { QuantizeGrid::FREE, 128, 105704, true, 12000, -3813, 0x9e864069c03bf95bull },
        { QuantizeGrid::FREE, 128, 110025, true, 11360, 701, 0x228b3984411c2779ull },
        { QuantizeGrid::FREE, 128, 114346, true, 8544, 3582, 0x52599083a3f81d3full },
        { QuantizeGrid::FREE, 128, 118667, true, 12000, -1084, 0x68fc8bdf38220216ull },
        { QuantizeGrid::FREE, 128, 122988, true, 9440, 2582, 0x9b0b3e334496fd3full },
        { QuantizeGrid::FREE, 128, 127309, true, 12000, -3607, 0xe82440fbe5910c5bull },
        { QuantizeGrid::FREE, 128, 131630, true, 10848, 1159, 0x307e9b4ee0970f1aull },
        { QuantizeGrid::FREE, 128, 135951, true, 7776, 4348, 0x6f6274bcf321e57eull },
        { QuantizeGrid::Whole1_BAR, 512, 2000, true, 14000, 0, 0x3d29ba7ab341274aull },
        { QuantizeGrid::Whole1_BAR, 512, 6321, true, 15910, -4421, 0x6a710c6034910482ull },
        { QuantizeGrid::Whole1_BAR, 512, 10642, true, 14305, -2816, 0xbe3a572bcde4e8dfull },
        { QuantizeGrid::Whole1_BAR, 512, 14963, true, 18626, -7137, 0x35f0b591953e0c74ull },
        { QuantizeGrid::Whole1_BAR, 512, 19284, true, 15862, -4373, 0xe765c18e132b0f6dull },
        { QuantizeGrid::Whole1_BAR, 512, 23605, true, 20183, -8694, 0xf17530425e1aa43eull },
        { QuantizeGrid::Whole1_BAR, 512, 27926, true, 15895, -4406, 0xae67f74daec7af05ull },
        { QuantizeGrid::Whole1_BAR, 512, 32247, true, 14791, -3302, 0x24e9ed13c302525aull },
        { QuantizeGrid::Whole1_BAR, 512, 36568, true, 19112, -7623, 0xd55d4b39f914678dull },
        { QuantizeGrid::Whole1_BAR, 512, 40889, true, 12951, -1462, 0x19b37f113db40805ull },
        { QuantizeGrid::Whole1_BAR, 512, 45210, true, 17272, -5783, 0xc3e6b7f3732ea9aeull },
        { QuantizeGrid::Whole1_BAR, 512, 49531, true, 14419, -2930, 0x8c84b388b8b67bd4ull },
        { QuantizeGrid::Whole1_BAR, 512, 53852, true, 18740, -7251, 0x1eefb394cb6ba6bbull },
        { QuantizeGrid::Whole1_BAR, 512, 58173, true, 15366, -3877, 0x4579c8f00ee5addfull },
        { QuantizeGrid::Whole1_BAR, 512, 62494, true, 19687, -8198, 0xea354a96adfd8fa0ull },
        { QuantizeGrid::Whole1_BAR, 512, 66815, true, 16170, -4681, 0x574ae47afb71a53full },
        { QuantizeGrid::Whole1_BAR, 512, 71136, true, 20491, -9002, 0xe6d726ee2c95a7d3ull },
        { QuantizeGrid::Whole1_BAR, 512, 75457, true, 15228, -3739, 0xd68bebcc15e3194cull },
        { QuantizeGrid::Whole1_BAR, 512, 79778, true, 12385, -896, 0xa83e85d35bb9b051ull },
        { QuantizeGrid::Whole1_BAR, 512, 84099, true, 16706, -5217, 0x0682ddda0410d836ull },
        { QuantizeGrid::Whole1_BAR, 512, 88420, true, 13370, -1881, 0x05625bf77b931654ull },
        { QuantizeGrid::Whole1_BAR, 512, 92741, true, 17691, -6202, 0xb689f0b1dbdd02e0ull },
        { QuantizeGrid::Whole1_BAR, 512, 97062, true, 14121, -2632, 0x4d6d8c0d8290e85eull },
        { QuantizeGrid::Whole1_BAR, 512, 101383, true, 18442, -6953, 0xa4e1b3d5b68c5554ull },
        { QuantizeGrid::Whole1_BAR, 512, 105704, true, 15814, -4325, 0xb1b9344727fbfd9bull },
        { QuantizeGrid::Whole1_BAR, 512, 110025, true, 20135, -8646, 0xc2c6904eb42018ceull },
        { QuantizeGrid::Whole1_BAR, 512, 114346, true, 15717, -4228, 0x8751cd4e2dc0d887ull },
        { QuantizeGrid::Whole1_BAR, 512, 118667, true, 13085, -1596, 0x82351db5909599b7ull },
        { QuantizeGrid::Whole1_BAR, 512, 122988, true, 17406, -5917, 0xda7c6aeeefe8d28dull },
        { QuantizeGrid::Whole1_BAR, 512, 127309, true, 15608, -4119, 0x8e38d22d66a3781bull },
        { QuantizeGrid::Whole1_BAR, 512, 131630, true, 19929, -8440, 0xae8d272b9be2da84ull },
        { QuantizeGrid::Whole1_BAR, 512, 135951, true, 15262, -3773, 0x5731331acfa5d388ull },
        { QuantizeGrid::qDiv8, 64, 2000, true, 14000, 0, 0x3d29ba7ab341274aull },
        { QuantizeGrid::qDiv8, 64, 6321, false, 9984, -1503, 0x370930209a278562ull },
        { QuantizeGrid::qDiv8, 64, 10642, true, 14305, -2368, 0xbe3a572bcde4e8dfull },
        { QuantizeGrid::qDiv8, 64, 14963, false, 11541, -1652, 0xb8122f287a47badeull },
        { QuantizeGrid::qDiv8, 64, 19284, false, 7284, 0, 0x0b32bd7e66364e09ull },
        { QuantizeGrid::qDiv8, 64, 23605, false, 11605, 0, 0x4b59fd0b84150bdcull },
        { QuantizeGrid::qDiv8, 64, 27926, false, 10470, -2117, 0xfc7c673c11e1f6a5ull },
        { QuantizeGrid::qDiv8, 64, 32247, false, 8247, 0, 0x626ce59546f9c131ull },
        { QuantizeGrid::qDiv8, 64, 36568, true, 12568, 0, 0x6de8b7e73483b362ull },
        { QuantizeGrid::qDiv8, 64, 40889, true, 12951, -1014, 0x19b37f113db40805ull },
        { QuantizeGrid::qDiv8, 64, 45210, false, 10098, -209, 0xf7ea82e08febea19ull },
        { QuantizeGrid::qDiv8, 64, 49531, true, 13531, 0, 0xfcc9faca2c06ee55ull },
        { QuantizeGrid::qDiv8, 64, 53852, false, 11045, -196, 0xde9777346f8fb91cull },
        { QuantizeGrid::qDiv8, 64, 58173, false, 10173, 0, 0x301e9b16d28f07b7ull },
        { QuantizeGrid::qDiv8, 64, 62494, false, 11849, -168, 0x3859df2340c4f1feull },
        { QuantizeGrid::qDiv8, 64, 66815, false, 6815, 0, 0x1895966724e5f010ull },
        { QuantizeGrid::qDiv8, 64, 71136, false, 11136, 0, 0x918f567039f00a16ull },
        { QuantizeGrid::qDiv8, 64, 75457, false, 8064, -223, 0x8a8b0da31642fc06ull },
        { QuantizeGrid::qDiv8, 64, 79778, true, 12385, -448, 0xa83e85d35bb9b051ull },
        { QuantizeGrid::qDiv8, 64, 84099, true, 12099, 0, 0x7766d84ac9456f1bull },
        { QuantizeGrid::qDiv8, 64, 88420, true, 13370, -1433, 0x05625bf77b931654ull },
        { QuantizeGrid::qDiv8, 64, 92741, false, 9800, -167, 0x082c389dd726b28cull },
        { QuantizeGrid::qDiv8, 64, 97062, true, 14121, -2184, 0x4d6d8c0d8290e85eull },
        { QuantizeGrid::qDiv8, 64, 101383, false, 11493, -1284, 0xf0738be5db8ac6bdull },
        { QuantizeGrid::qDiv8, 64, 105704, false, 9704, 0, 0x5578cd7ad917608eull },
        { QuantizeGrid::qDiv8, 64, 110025, true, 14025, 0, 0xee07a26a2230d947ull },
        { QuantizeGrid::qDiv8, 64, 114346, false, 8764, -411, 0x59e9e774cbf4f411ull },
        { QuantizeGrid::qDiv8, 64, 118667, true, 13085, -1148, 0x82351db5909599b7ull },
        { QuantizeGrid::qDiv8, 64, 122988, false, 11287, -1974, 0x39c59d894894b440ull },
        { QuantizeGrid::qDiv8, 64, 127309, false, 7309, 0, 0xec6646b4d4c2c63eull },
        { QuantizeGrid::qDiv8, 64, 131630, false, 11630, 0, 0x0e7acf6c4ed29457ull },
        { QuantizeGrid::qDiv8, 64, 135951, false, 7755, -170, 0xe3a6a4e038dcb979ull },
    };
    for (const auto& c : cases)
    {
        const auto o = startAfterPress (c.quantize, c.blockSize, c.pressAt);
        // Placed before the checks so every mismatch names its press.
        SCOPED_TRACE (testing::Message() << "quantize " << c.quantize << ", blocks of " << c.blockSize << ", press at " << c.pressAt);
        EXPECT_EQ (o.recording, c.recording);
        EXPECT_EQ (o.playhead, c.playhead);
        EXPECT_EQ (o.correction, c.correction);
        EXPECT_EQ (o.loopHash, c.loopHash);
    }
}

namespace
{
/** The detection written plainly, one sample at a time: the mix, both followers, the
    differentiator, the tenth root of every rise, a delay line and the onset test with its
    counter. The detector under test runs the same arithmetic in a faster shape and must decide
    exactly alike. */
class PlainDetector
{
public:
    // The delay is rate·5e-5 clamped to [1, maxDelay]: 2 at 48 kHz, and 0 clamped to 1 at 16 kHz.
    // The hold-off is 0.15 s, 7200 samples at 48 kHz. The counter starts there, so the very first
    // sample may already fire. The ring holds delay + 1 values.
    PlainDetector (double rate)
        : sr (static_cast<float> (rate)),
          envelope (kit::LevelDetector::makeFollower (rate, 0.5f, 100.0f)),
          follower (kit::LevelDetector::makeFollower (rate, 2.0f, 20.0f)),
          delay (juce::jlimit (1, TransientDetector::maxDelay, static_cast<int> (rate * 5.0e-5))),
          holdOff (static_cast<int> (rate * 0.15)),
          counter (holdOff),
          compressed (static_cast<size_t> (delay) + 1, 0.0f)
    {
    }

    // Returns the index within the block of the last onset found, or -1. All state lives in
    // members, so splitting the signal into blocks differently gives the same onsets.
    int process (const juce::AudioBuffer<float>& block)
    {
        constexpr float alpha = TransientDetector::alpha;
        const int channels = block.getNumChannels();
        // Averages the channels into one mono value before following it.
        const float gain = 1.0f / static_cast<float> (channels);
        // The slope threshold shrinks with the delay; with delay 2 it is 4e-5.
        const float slopeThreshold = 8.0e-5f / static_cast<float> (delay);
        int result = -1;
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            float sum = block.getSample (0, i);
            for (int c = 1; c < channels; ++c)
                sum += block.getSample (c, i);
            const float e = envelope.process (std::abs (sum * gain));
            // Differentiates the squared envelope with a leaky recursion: each new difference
            // subtracts alpha times the previous one.
            const float x = e * e;
            previousDiff = (x - previousSquared) * (1.0f + alpha) * sr - alpha * previousDiff;
            previousSquared = x;
            // Halves the difference and divides by sr·alpha before following it, and clamps
            // negatives to zero, so only rises count.
            const float g = juce::jmax (0.0f, follower.process (previousDiff * 0.5f / (sr * alpha)));
            // The tenth root lifts small rises strongly; a rise of 1e-10 becomes 0.1.
            const float m = g > 0.0f ? std::pow (g, 0.1f) : 0.0f;

            // compressed[newest] is m; the one delay samples before it sits at the next slot.
            newest = (newest + 1) % static_cast<int> (compressed.size());
            compressed[static_cast<size_t> (newest)] = m;
            const float v = compressed[static_cast<size_t> ((newest + 1) % static_cast<int> (compressed.size()))];

            // All four must hold: the compressed value reaches the threshold, the relative slope
            // against the value delay samples earlier passes, the value is not below the previous
            // sample's, and the hold-off has run out.
            if (m >= TransientDetector::onsetThreshold && (v - m) / static_cast<float> (delay) / juce::jmax (1.0e-9f, m) >= slopeThreshold
                && m >= previousCompressed && counter >= holdOff)
            {
                // Restarts the hold-off; no onset can fire again for holdOff samples.
                counter = 0;
                result = i;
            }
            else if (counter < holdOff)
            {
                // Because of the else, the counter does not advance on the sample that fires, only
                // on the samples after it.
                ++counter;
            }
            // Kept for the next sample's test that the compressed value is not falling.
            previousCompressed = m;
        }
        return result;
    }

private:
    float sr;
    kit::LevelFollower envelope, follower;
    // Both followers' outputs, the differentiator's memory and the previous compressed value carry
    // across calls.
    float previousSquared = 0.0f, previousDiff = 0.0f, previousCompressed = 0.0f;
    int delay, holdOff, counter;
    std::vector<float> compressed;
    int newest = 0;
};

/** A second or so of random music: tones that start, swell or jump in level, noise hits and
    plucks of random loudness and decay, quiet passages and silence, on channelCount channels. */
juce::AudioBuffer<float> randomMusic (juce::uint32 seed, double rate, int channelCount)
{
    Lcg random { seed };
    // Length from 0.4 to 1.0 s.
    const int length = static_cast<int> (rate * (0.4 + 0.6 * random.unit()));
    juce::AudioBuffer<float> b (channelCount, length);
    b.clear();
    const double twoPi = juce::MathConstants<double>::twoPi;
    // Between 3 and 14 events.
    const int events = 3 + static_cast<int> (12.0f * random.unit());
    for (int e = 0; e < events; ++e)
    {
        const int start = static_cast<int> (random.unit() * static_cast<float> (length));
        const int kind = static_cast<int> (4.0f * random.unit());
        // Peak is 0.005 plus 0.9 times a product of two uniform draws, which skews events toward
        // quiet ones.
        const float peak = 0.005f + 0.9f * random.unit() * random.unit();
        // From 40 Hz up to 40·2⁷ = 5120 Hz.
        const double freq = 40.0 * std::pow (2.0, 7.0 * random.unit());
        const double attack = 0.0002 + 0.02 * random.unit() * random.unit();
        const double decay = 0.003 + 0.5 * random.unit() * random.unit();
        // Only kind 2 uses this channel; the other kinds write to every channel.
        const int channel = static_cast<int> (static_cast<float> (channelCount) * random.unit());
        for (int k = 0; start + k < length; ++k)
        {
            const double s = k / rate;
            const double env = (s < attack ? s / attack : std::exp (-(s - attack) / decay)) * peak;
            // The event ends once it is past its attack and its envelope falls below 1e-5. A level
            // step ends there too, though its own amplitude follows peak rather than the envelope.
            if (s > attack && env < 1.0e-5)
                break;
            for (int c = 0; c < channelCount; ++c)
            {
                float x = 0.0f;
                switch (kind)
                {
                    case 0: x = static_cast<float> (env * std::sin (twoPi * freq * s + c)); break; // pluck
                    // Draws fresh noise per sample and channel, so every later event's parameters
                    // depend on how long earlier noise hits ran.
                    case 1: x = static_cast<float> (env) * random.next(); break; // noise hit
                    case 2: x = c == channel ? static_cast<float> (env * std::sin (twoPi * freq * s)) : 0.0f; break; // one channel only
                    // Full peak until decay seconds have passed, then 0.3 of it: a level that
                    // steps down.
                    default: x = static_cast<float> (peak * (s < decay ? 1.0 : 0.3) * std::sin (twoPi * freq * s)); break; // level step
                }
                b.getWritePointer (c)[start + k] += x;
            }
        }
    }
    return b;
}
} // namespace

// Random music at many rates, channel counts, prepared sizes and block sizes (shorter, equal and
// longer than prepared, with a ragged last block): the detector reports exactly the onsets of
// the plain per-sample form.
TEST (OnsetFixtures, theDetectorDecidesLikeThePlainPerSampleForm)
{
    const double rates[] { 16000.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int preparedSizes[] { 32, 128, 512 };
    const int blockSizes[] { 1, 37, 128, 480, 1500 };
    int onsets = 0;
    for (juce::uint32 seed = 1; seed <= 400; ++seed)
    {
        // Every parameter comes from the seed; seed 1, for example, gives 44100 Hz, 2 channels,
        // prepared 32 and blocks of 1.
        const double rate = rates[seed % 5];
        const int channels = 1 + static_cast<int> (seed % 3);
        const int prepared = preparedSizes[(seed / 5) % 3];
        const int blockSize = blockSizes[(seed / 15) % 5];
        const auto music = randomMusic (seed, rate, channels);

        TransientDetector detector;
        detector.prepare (rate, prepared);
        PlainDetector plain (rate);
        std::vector<int> expected, found;
        for (int start = 0; start < music.getNumSamples(); start += blockSize)
        {
            // The last block takes whatever remains, so most runs end on a ragged block.
            const int n = juce::jmin (blockSize, music.getNumSamples() - start);
            // Wraps the music's own samples from start, n long, without copying them, so both
            // detectors see identical data.
            juce::AudioBuffer<float> block (const_cast<float**> (music.getArrayOfReadPointers()), channels, start, n);
            // Block-relative onsets become absolute sample indices by adding the block's start.
            if (const int r = plain.process (block); r >= 0)
                expected.push_back (start + r);
            if (const int r = detector.process (block); r >= 0)
                found.push_back (start + r);
        }
        // Stops at the first seed whose onsets differ, and names every parameter of that run.
        ASSERT_EQ (found, expected) << "seed " << seed << ", " << rate << " Hz, " << channels << " channels, prepared " << prepared << ", blocks of " << blockSize;
        onsets += static_cast<int> (expected.size());
    }
    // The music must give the test something to decide: hundreds of onsets, not a handful.
    EXPECT_GT (onsets, 500);
}
