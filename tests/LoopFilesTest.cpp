// Loop files of a loop history: export by extension, reading back (other rates, short files,
// other channel counts) and the bounds on a file's header.
#include <gtest/gtest.h>

#include "engine/LoopBufferHistory.h"
#include "engine/LoopFileFormats.h"
#include "engine/LoopFileHeader.h"
#include "engine/WavFrameReader.h"
#include "ui/LoopExporter.h"
#include "support/TestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
// Fixture shared by every test: a fresh temporary folder removed in TearDown, and a history set to
// stereo at 48 kHz that each test fills through setLoop or loadLoopFile.
struct LoopFiles : ::testing::Test
{
    juce::File folder = makeUniqueTempFolder ("kw7-loopfiles-");
    LoopBufferHistory history;

    void SetUp() override
    {
        // An assertion in SetUp ends the test before its body runs, so no test writes files into a
        // folder that could not be made.
        ASSERT_TRUE (folder.isDirectory());
        // The tests below depend on this format: written files are expected at 48000 Hz with 2
        // channels, and loaded files are converted to it.
        history.setFormat (2, 48000.0);
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** A stereo loop of n samples: k / 4096 on the left (exact in 24 bits), its negative on the right. */
    static juce::AudioBuffer<float> ramp (int n, int offset = 0)
    {
        // Each sample is ((i + offset) % 4096) / 4096 - 0.5, a multiple of 1/4096 in [-0.5, 0.5),
        // so 24-bit integers and floats hold it without rounding; e.g. i = 0, offset 7 gives
        // 7/4096 - 0.5.
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float x = (float) ((i + offset) % 4096) / 4096.0f - 0.5f;
            b.setSample (0, i, x);
            b.setSample (1, i, -x);
        }
        return b;
    }

    // The loop is taken as already at the history's rate, so no conversion happens here.
    void setLoop (juce::AudioBuffer<float> loop) { history.replaceHistory (std::move (loop), history.getSampleRate()); }

    // Opens any file the basic formats accept; createReaderFor gives null for anything else, which
    // callers check where it matters.
    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f)
    {
        juce::AudioFormatManager m;
        m.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
    }

    static juce::AudioBuffer<float> readAll (const juce::File& f)
    {
        auto r = open (f);
        // The buffer takes its channel count and length from the reader, so the result is what the
        // file holds, not what the history expects.
        juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
        r->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    /** Writes a file with JUCE's own writer. */
    static void writeFile (const juce::File& f, const juce::AudioBuffer<float>& b, double rate, int bits = 32)
    {
        // A FileOutputStream on an existing file writes after its old contents, so the file is
        // removed first to get a file of this buffer alone.
        f.deleteFile();
        juce::WavAudioFormat wav;
        // The writer owns the stream; with the default of 32 bits JUCE's WAV writer stores floats,
        // and 16 or 24 give integer files.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) b.getNumChannels(), bits, {}, 0));
        // An assertion in a void helper returns from the helper only; the calling test goes on and
        // fails later on the missing file.
        ASSERT_NE (w, nullptr);
        // The writer completes the header when it is destroyed at the end of this scope, so the
        // file is whole once the helper returns.
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    /** A float WAV header claiming the given format and data size, followed by frames of silence. */
    juce::File craftWav (const char* name, int channels, int rate, juce::uint32 claimedDataBytes, int frames)
    {
        juce::MemoryOutputStream s;
        // Every crafted file holds 32-bit floats, so a frame is 4 bytes per channel; e.g. 2
        // channels give 8.
        const int blockAlign = channels * 4;
        s.write ("RIFF", 4);
        // 36 is 4 bytes of "WAVE", 24 of the format chunk and 8 of the data chunk header, so the
        // RIFF size follows the claimed data size, not the bytes actually written.
        s.writeInt ((int) (36 + claimedDataBytes));
        s.write ("WAVEfmt ", 8);
        s.writeInt (16);
        s.writeShort (3); // IEEE float
        s.writeShort ((short) channels);
        s.writeInt (rate);
        // Bytes per second are rate times block size; e.g. 48000 Hz stereo gives 384000, and the
        // 14.4 MHz mono case below gives 57,600,000, still within an int.
        s.writeInt (rate * blockAlign);
        s.writeShort ((short) blockAlign);
        s.writeShort (32);
        s.write ("data", 4);
        // The claimed size is written as given, so the header can promise far more audio than the
        // file holds.
        s.writeInt ((int) claimedDataBytes);
        // Only frames times block size bytes of silence follow; e.g. 100 stereo frames are 800
        // bytes whatever the header claims.
        s.writeRepeatedByte (0, (size_t) (frames * blockAlign));
        auto f = folder.getChildFile (name);
        f.replaceWithData (s.getData(), s.getDataSize());
        return f;
    }
};
} // namespace

// Each name is exported from the same 5000-sample loop; accepted names must read back bit for bit
// with the expected format, and refused names must leave no file and no attribute.
TEST_F (LoopFiles, exportWritesFloatWavOr24BitAiffByExtensionAndNothingForOtherNames)
{
    const auto loop = ramp (5000);
    setLoop (loop);

    // format is the name JUCE's reader gives, bits the sample size it reports; a null format marks
    // a refused name.
    const struct
    {
        const char* name;
        const char* format; // nullptr: nothing written
        int bits;
    } cases[] {
        { "loop.wav", "WAV file", 32 },
        { "loop2.WAV", "WAV file", 32 },
        { "loop.aif", "AIFF file", 24 },
        { "loop.aiff", "AIFF file", 24 },
        { "loop.flac", nullptr, 0 },
        { "loop.txt", nullptr, 0 },
        { "loop", nullptr, 0 },
        { "loop.wav.mp3", nullptr, 0 },
        { "wav", nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        // The element stands in for a caller's state and receives a "filename" attribute only on a
        // successful write.
        juce::XmlElement element ("DUMMY");
        // "loop2.WAV" shows the extension is matched without regard to case, "loop.wav.mp3" that
        // only the last extension counts, and "wav" that a bare name is refused.
        const bool written = history.writeLoopFile (file, &element);
        EXPECT_EQ (written, c.format != nullptr) << c.name;
        if (c.format == nullptr)
        {
            EXPECT_FALSE (file.exists()) << c.name;
            EXPECT_FALSE (element.hasAttribute ("filename")) << c.name;
            continue;
        }
        EXPECT_EQ (element.getStringAttribute ("filename"), file.getFullPathName());
        auto reader = open (file);
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ (reader->getFormatName(), c.format);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        // Floats only for the 32-bit WAV; the AIFF export is 24-bit integers.
        EXPECT_EQ (reader->usesFloatingPointData, c.bits == 32);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->numChannels, 2u);
        // Reading back is exact for both formats because every ramp value is a multiple of 1/4096.
        const auto back = readAll (file);
        ASSERT_EQ (back.getNumSamples(), 5000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 5000; ++i)
                ASSERT_EQ (back.getSample (ch, i), loop.getSample (ch, i)) << c.name << " " << ch << " " << i; // exact: k/4096 fits 24 bits
    }
    // Only the written files, no temporary leftovers.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 4);

    // An existing file of a refused name is left as it was.
    const auto text = folder.getChildFile ("notes.txt");
    // A refused name must not touch an existing file, and a null element is accepted.
    ASSERT_TRUE (text.replaceWithText ("keep me"));
    EXPECT_FALSE (history.writeLoopFile (text, nullptr));
    EXPECT_EQ (text.loadFileAsString(), "keep me");
}

// Writing a short loop over a longer file must give the same bytes as writing it to a new file,
// with nothing of the old tail left.
TEST_F (LoopFiles, exportingOverALongerFileLeavesExactlyTheNewLoop)
{
    const auto file = folder.getChildFile ("over.wav");
    // 48000 samples, one second at the history's rate, makes the first file far larger than the
    // second.
    setLoop (ramp (48000));
    ASSERT_TRUE (history.writeLoopFile (file, nullptr));
    const auto longSize = file.getSize();

    setLoop (ramp (1000, 7));
    ASSERT_TRUE (history.writeLoopFile (file, nullptr));
    const auto fresh = folder.getChildFile ("fresh.wav");
    // A fresh file of the same loop gives the size to compare the overwritten one with.
    ASSERT_TRUE (history.writeLoopFile (fresh, nullptr));
    EXPECT_LT (file.getSize(), longSize);
    EXPECT_EQ (file.getSize(), fresh.getSize());
    EXPECT_EQ (readAll (file).getNumSamples(), 1000);
    // With offset 7 the first sample is 7/4096 - 0.5, which tells the new loop from the old one,
    // whose first sample is -0.5.
    EXPECT_EQ (readAll (file).getSample (0, 0), ramp (1000, 7).getSample (0, 0));

    // The same through the aiff writer.
    const auto aiff = folder.getChildFile ("over.aif");
    setLoop (ramp (48000));
    ASSERT_TRUE (history.writeLoopFile (aiff, nullptr));
    setLoop (ramp (1000));
    ASSERT_TRUE (history.writeLoopFile (aiff, nullptr));
    EXPECT_EQ (open (aiff)->lengthInSamples, 1000);
    // 1000 frames of 2 channels of 3 bytes are 6000 bytes; the 200 bytes allowed for headers are
    // far below what the old 48000-frame file held.
    EXPECT_LT (aiff.getSize(), 1000 * 2 * 3 + 200);
}

TEST_F (LoopFiles, theExportDialogsCompletionWritesOrSaysWhyNot)
{
    // exportChosen returns an empty string when it wrote the file or was cancelled, and otherwise
    // a message for the user.
    LoopExporter exporter (history);
    EXPECT_TRUE (exporter.exportChosen (folder.getChildFile ("empty.wav")).isNotEmpty()); // no loop yet
    EXPECT_FALSE (folder.getChildFile ("empty.wav").exists());

    setLoop (ramp (2000));
    // An empty File stands for a cancelled dialog, which gives no message even though a loop is
    // present.
    EXPECT_TRUE (exporter.exportChosen ({}).isEmpty()); // cancelled: nothing, silently
    EXPECT_TRUE (exporter.exportChosen (folder.getChildFile ("ok.aiff")).isEmpty());
    EXPECT_TRUE (folder.getChildFile ("ok.aiff").existsAsFile());
    // A refused extension gives a message naming the file, and nothing is written.
    const auto refused = exporter.exportChosen (folder.getChildFile ("loop.mp3"));
    EXPECT_TRUE (refused.contains ("loop.mp3")) << refused;
    EXPECT_FALSE (folder.getChildFile ("loop.mp3").exists());
    // A folder that does not exist makes the write fail both through the exporter and directly.
    EXPECT_TRUE (exporter.exportChosen (folder.getChildFile ("no/such/folder/x.wav")).isNotEmpty());
    EXPECT_EQ (history.writeLoopFile (folder.getChildFile ("no/such/folder/x.wav"), nullptr), false);
}

TEST_F (LoopFiles, aFileAtAnotherRateIsResampledToTheHistorysRate)
{
    // One second of a 441 Hz sine at 44.1 kHz.
    juce::AudioBuffer<float> sine (1, 44100);
    // 441 Hz at 44.1 kHz is exactly 100 samples per cycle, so one second holds 441 whole cycles.
    for (int i = 0; i < 44100; ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    const auto file = folder.getChildFile ("sine.wav");
    writeFile (file, sine, 44100.0);

    // Loading converts the file to the history's rate rather than taking the file's rate.
    ASSERT_TRUE (history.loadLoopFile (file));
    EXPECT_EQ (history.getSampleRate(), 48000.0);
    EXPECT_FALSE (history.isEmpty());
    const auto loop = history.copyCurrentLayer();
    // The mono file is spread to both channels of the stereo history.
    ASSERT_EQ (loop.getNumChannels(), 2);
    // 44100 samples at 44.1 kHz become 44100 · 48000 / 44100 = 48000 samples at 48 kHz.
    ASSERT_EQ (loop.getNumSamples(), 48000);
    float worst = 0.0f;
    for (int i = 1000; i < 47000; ++i) // away from the ends, where the converter sees the edge
    {
        // The same sine evaluated on the 48 kHz grid is what a correct conversion gives at index
        // i.
        const float expected = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0);
        worst = std::max ({ worst, std::abs (loop.getSample (0, i) - expected), std::abs (loop.getSample (1, i) - expected) });
    }
    EXPECT_LT (worst, 1.0e-3f);
    // Loading a file replaces the loop without leaving an undo or a redo step.
    EXPECT_EQ (history.undoRedo.getUndoCount(), 0);
    EXPECT_EQ (history.undoRedo.getRedoCount(), 0);
}

TEST_F (LoopFiles, shortMonoAndOddFilesBecomeLoopsTheEngineCanPlay)
{
    // 100 samples give a 128-sample loop whose last 28 samples are silent.
    const auto shortFile = folder.getChildFile ("short.wav");
    // Offset 1 makes the first sample 1/4096 - 0.5, unlike a silent pad.
    writeFile (shortFile, ramp (100, 1), 48000.0);
    ASSERT_TRUE (history.loadLoopFile (shortFile));
    auto loop = history.copyCurrentLayer();
    // 100 samples are padded with silence to the 128-sample minimum.
    ASSERT_EQ (loop.getNumSamples(), 128);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (loop.getSample (0, i), i < 100 ? ramp (100, 1).getSample (0, i) : 0.0f) << i;
        EXPECT_EQ (loop.getSample (1, i), i < 100 ? ramp (100, 1).getSample (1, i) : 0.0f) << i;
    }

    // A short file at a lower rate still gives at least 128 samples.
    const auto shortSlow = folder.getChildFile ("short96.wav");
    // 150 samples at 96 kHz become 75 at 48 kHz, which are still padded to 128.
    writeFile (shortSlow, ramp (150), 96000.0);
    ASSERT_TRUE (history.loadLoopFile (shortSlow));
    EXPECT_EQ (history.copyCurrentLayer().getNumSamples(), 128);

    // Mono plays on both channels of a stereo looper.
    juce::AudioBuffer<float> mono (1, 300);
    // Values i / 512 for i below 300 are exact in float, so the comparison below can ask for
    // equality.
    for (int i = 0; i < 300; ++i)
        mono.setSample (0, i, (float) i / 512.0f);
    const auto monoFile = folder.getChildFile ("mono.wav");
    writeFile (monoFile, mono, 48000.0);
    ASSERT_TRUE (history.loadLoopFile (monoFile));
    loop = history.copyCurrentLayer();
    ASSERT_EQ (loop.getNumChannels(), 2);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (loop.getSample (0, i) == mono.getSample (0, i) && loop.getSample (1, i) == mono.getSample (0, i)) << i;

    // Stereo into a mono looper is mixed down.
    LoopBufferHistory monoHistory;
    // A second history, set to one channel, receives a stereo file.
    monoHistory.setFormat (1, 48000.0);
    ASSERT_TRUE (monoHistory.loadLoopFile (shortFile));
    loop = monoHistory.copyCurrentLayer();
    ASSERT_EQ (loop.getNumChannels(), 1);
    // The ramp's right channel is the negative of its left, so the mixdown is 0 whether it sums or
    // averages the channels.
    EXPECT_EQ (loop.getSample (0, 10), 0.0f); // left + right = 0

    // Infinities and NaN in a float file become silence.
    juce::AudioBuffer<float> bad (2, 200);
    bad.clear();
    // A float file keeps the infinity and NaN as written, so the loader is what must silence them.
    bad.setSample (0, 3, std::numeric_limits<float>::infinity());
    bad.setSample (1, 4, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (0, 5, 0.25f);
    const auto badFile = folder.getChildFile ("bad.wav");
    writeFile (badFile, bad, 48000.0);
    ASSERT_TRUE (history.loadLoopFile (badFile));
    loop = history.copyCurrentLayer();
    EXPECT_EQ (loop.getSample (0, 3), 0.0f);
    EXPECT_EQ (loop.getSample (1, 4), 0.0f);
    // A finite sample next to them is kept unchanged.
    EXPECT_EQ (loop.getSample (0, 5), 0.25f);
}

// Crafted headers must be judged before the loader allocates for their claims, and on refusal the
// 3000-sample loop must stay as it was.
TEST_F (LoopFiles, aHeaderOutOfBoundsIsRefusedBeforeAnythingIsAllocatedAndTheLoopStays)
{
    const auto loop = ramp (3000);
    setLoop (loop);
    // The history's longest layer in samples, used to build a claim one frame beyond it.
    const juce::uint32 maxFrames = (juce::uint32) history.getMaxLayerSamples();

    // Each case gives the header's channel count, rate and claimed data bytes, the frames actually
    // present, and whether the file must load.
    const struct
    {
        const char* what;
        int channels, rate;
        juce::uint32 claimedBytes;
        int frames;
        bool loads;
    } cases[] {
        { "a plain file", 2, 48000, 1000 * 8, 1000, true },
        { "three channels", 3, 48000, 100 * 12, 100, false },
        { "eight channels", 8, 48000, 100 * 32, 100, false },
        { "a length far beyond the longest loop", 2, 48000, 0x7ffffff0u, 100, false },
        { "one sample beyond the longest loop", 1, 48000, (maxFrames + 1) * 4, 100, false },
        { "a rate that converts to a loop too long", 1, 100, 1000 * 4, 1000, false },
        { "a rate too high to convert", 1, 48000 * 300, 1000 * 4, 1000, false },
    };
    // Every case reuses the file name "crafted.wav", which craftWav replaces each time.
    for (const auto& c : cases)
    {
        const auto file = craftWav ("crafted.wav", c.channels, c.rate, c.claimedBytes, c.frames);
        // The stereo history must refuse the 3- and 8-channel files; a 0x7ffffff0-byte claim over
        // 100 frames, and a mono claim of maxFrames + 1 frames at 4 bytes each, must be refused
        // too.
        EXPECT_EQ (history.loadLoopFile (file), c.loads) << c.what;
        // At 100 Hz each file frame stands for 480 frames at 48 kHz, so 1000 frames would become
        // 480,000; at 14.4 MHz the rate itself is refused.
        if (! c.loads)
        {
            // A refused file must leave the loop's length and content, here sample 17, unchanged.
            const auto now = history.copyCurrentLayer();
            ASSERT_EQ (now.getNumSamples(), 3000) << c.what;
            EXPECT_EQ (now.getSample (0, 17), loop.getSample (0, 17)) << c.what;
        }
        // The loop is set again after each case, so a file that did load does not change the state
        // the next case starts from.
        setLoop (loop);
    }

    // Neither a text file nor a missing file is read.
    const auto text = folder.getChildFile ("text.wav");
    // Text under a .wav name is not a WAV file and must not load.
    text.replaceWithText ("RIFF? no.");
    EXPECT_FALSE (history.loadLoopFile (text));
    EXPECT_FALSE (history.loadLoopFile (folder.getChildFile ("missing.wav")));
    // Neither failed load may replace the loop.
    EXPECT_EQ (history.copyCurrentLayer().getNumSamples(), 3000);
}

TEST_F (LoopFiles, theFormatListIsWavThenAiffAndRefillsAfterBeingEmptied)
{
    // The format list is shared state; once it is emptied, writeLoopFile must fill it again, WAV
    // first and AIFF second.
    clearLoopFileFormats();
    EXPECT_EQ (getLoopFileFormats().getNumKnownFormats(), 0);
    setLoop (ramp (500));
    EXPECT_TRUE (history.writeLoopFile (folder.getChildFile ("a.wav"), nullptr));
    ASSERT_EQ (getLoopFileFormats().getNumKnownFormats(), 2);
    EXPECT_EQ (getLoopFileFormats().getKnownFormat (0)->getFormatName(), "WAV file");
    EXPECT_EQ (getLoopFileFormats().getKnownFormat (1)->getFormatName(), "AIFF file");
    clearLoopFileFormats();
    // Loading must also succeed after the list is emptied once more.
    EXPECT_TRUE (history.loadLoopFile (folder.getChildFile ("a.wav")));
}

namespace
{
/** Hand-made loop files, byte by byte: RIFF chunks little-endian, AIFF chunks big-endian. */
struct LoopFileBytes
{
    // Bytes appended so far; the chunk helpers append whole chunks of other LoopFileBytes values
    // to it.
    juce::MemoryBlock block;
    // Chooses the byte order of u16 and u32: little-endian for RIFF and big-endian for AIFF.
    bool bigEndian = false;

    // Appends the low byte of each int, so callers may pass values from 0 to 255 as plain ints.
    LoopFileBytes& raw (std::initializer_list<int> bytes)
    {
        for (auto b : bytes)
        {
            const auto c = (char) b;
            block.append (&c, 1);
        }
        return *this;
    }
    // Exactly four characters, with no terminator.
    LoopFileBytes& id (const char* fourCC) { block.append (fourCC, 4); return *this; }
    LoopFileBytes& u32 (juce::uint32 v)
    {
        // e.g. 0x11223344 goes out as 11 22 33 44 big-endian and as 44 33 22 11 little-endian.
        return bigEndian ? raw ({ (int) (v >> 24) & 255, (int) (v >> 16) & 255, (int) (v >> 8) & 255, (int) v & 255 })
                         : raw ({ (int) v & 255, (int) (v >> 8) & 255, (int) (v >> 16) & 255, (int) (v >> 24) & 255 });
    }
    LoopFileBytes& u16 (int v) { return bigEndian ? raw ({ (v >> 8) & 255, v & 255 }) : raw ({ v & 255, (v >> 8) & 255 }); }
    // setSize with true fills the new space with zeros.
    LoopFileBytes& zeros (size_t n)
    {
        const auto at = block.getSize();
        block.setSize (at + n, true);
        return *this;
    }
    // The header holds the claimed size if one is given, else the body's true size; an odd body
    // gets a pad byte that the size does not count, so a 5-byte body takes 8 + 5 + 1 = 14 bytes.
    LoopFileBytes& chunk (const char* fourCC, const LoopFileBytes& body, juce::int64 claimedSize = -1)
    {
        id (fourCC).u32 ((juce::uint32) (claimedSize >= 0 ? claimedSize : (juce::int64) body.block.getSize()));
        block.append (body.block.getData(), body.block.getSize());
        if (body.block.getSize() & 1)
            zeros (1);
        return *this;
    }
};

// le and be start empty blocks in either byte order.
LoopFileBytes le() { return {}; }
LoopFileBytes be() { LoopFileBytes b; b.bigEndian = true; return b; }

// A 16-byte "fmt " body; the block size defaults to channels · bits / 8 (2 channels of 16 bits
// give 4), and bytes per second to rate times block size when 0 is passed.
LoopFileBytes wavFormat (int format, int channels, juce::uint32 rate, int bits, int blockAlign = -1, juce::uint32 bytesPerSecond = 0)
{
    const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    auto f = le();
    // Fields in file order: format tag, channels, rate, bytes per second, block size, bits.
    f.u16 (format).u16 (channels).u32 (rate).u32 (bytesPerSecond != 0 ? bytesPerSecond : rate * (juce::uint32) align).u16 (align).u16 (bits);
    return f;
}

// The extensible form adds 22 bytes after the 16-byte body: size 22, valid bits, a channel mask of
// 3, then the 2-byte sub-format code and 14 bytes completing its 16-byte field, 40 bytes in all.
LoopFileBytes extensibleFormat (int channels, int bits, int subFormat)
{
    auto f = wavFormat (0xfffe, channels, 48000, bits);
    f.u16 (22).u16 (bits).u32 (3).u16 (subFormat).u16 (0);
    f.raw ({ 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 });
    return f;
}

/** A RIFF WAVE file of the given chunks; the RIFF size is the true one unless given. */
juce::MemoryBlock wav (std::initializer_list<std::pair<const char*, LoopFileBytes>> chunks, std::initializer_list<juce::int64> claimedSizes = {})
{
    auto body = le();
    body.id ("WAVE");
    auto claimed = claimedSizes.begin();
    for (const auto& [fourCC, content] : chunks)
    {
        const juce::int64 size = claimed != claimedSizes.end() ? *claimed++ : -1;
        body.chunk (fourCC, content, size);
    }
    auto file = le();
    // The RIFF size counts everything after its own 8 bytes, "WAVE" and every chunk with its pad.
    file.id ("RIFF").u32 ((juce::uint32) body.block.getSize());
    file.block.append (body.block.getData(), body.block.getSize());
    return file.block;
}

/** An AIFF COMM chunk; rate 48000 as an 80-bit float unless its exponent is given. */
LoopFileBytes aiffCommon (int channels, juce::uint32 frames, int bits, const char* compression = nullptr, int exponent = 16398)
{
    auto c = be();
    c.u16 (channels).u32 (frames).u16 (bits).u16 (exponent).u32 (48000u << 16).u32 (0);
    // The compression id is followed by two zero bytes for an empty compression name.
    if (compression != nullptr)
        c.id (compression).raw ({ 0, 0 });
    return c;
}

// The sound chunk holds the offset of the first sample and a block size of 0 before dataBytes of
// silence; an offset skips that many bytes after these 8.
LoopFileBytes aiffSound (size_t dataBytes, juce::uint32 offset = 0)
{
    auto s = be();
    s.u32 (offset).u32 (0).zeros (dataBytes);
    return s;
}

// The FORM size and every chunk size are the true ones, and type "AIFC" lets the COMM chunk carry
// a compression id.
juce::MemoryBlock aiff (std::initializer_list<std::pair<const char*, LoopFileBytes>> chunks, const char* type = "AIFF")
{
    auto body = be();
    body.id (type);
    for (const auto& [fourCC, content] : chunks)
        body.chunk (fourCC, content);
    auto file = be();
    file.id ("FORM").u32 ((juce::uint32) body.block.getSize());
    file.block.append (body.block.getData(), body.block.getSize());
    return file.block;
}

// Zero-filled bytes serve as silent audio or as filler for metadata chunks.
LoopFileBytes data (size_t bytes) { auto d = le(); d.zeros (bytes); return d; }
} // namespace

TEST_F (LoopFiles, hostileHeadersAreRefusedBeforeTheFrameworksReaderSeesThem)
{
    const auto loop = ramp (3000);
    // An RF64 header with size 0xffffffff and a zeroed 28-byte "ds64" chunk ahead of an ordinary
    // format and audio chunk.
    const auto rf64 = [] {
        auto b = le();
        b.id ("RF64").u32 (0xffffffffu).id ("WAVE");
        b.chunk ("ds64", [] { auto d = le(); d.zeros (28); return d; }());
        b.chunk ("fmt ", wavFormat (1, 1, 48000, 16));
        b.chunk ("data", data (200));
        return b.block;
    };
    const struct
    {
        const char* what;
        const char* extension;
        juce::MemoryBlock bytes;
    } cases[] {
        // A division of INT_MIN by -1 in the framework's reader, 60 bytes in all.
        { "a 60-byte WAV with rate 0xFFFFFFFF and 65535 bits", ".wav",
          wav ({ { "fmt ", wavFormat (1, 1, 0xffffffffu, 0xffff, 0, 0x80000000u) }, { "data", data (16) } }) },
        { "a 4 GB 'smpl' chunk", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "data", data (200) }, { "smpl", data (64) } }, { -1, -1, 0xfffffff0 }) },
        { "a 4 GB 'cue ' chunk", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "data", data (200) }, { "cue ", data (64) } }, { -1, -1, 0xfffffff0 }) },
        { "a 4 GB 'bext' chunk before the audio", ".wav", wav ({ { "bext", data (64) }, { "fmt ", wavFormat (1, 1, 48000, 16) }, { "data", data (200) } }, { 0xfffffff0 }) },
        { "14.9 M frames claimed, 1,000 present", ".wav", wav ({ { "fmt ", wavFormat (3, 2, 48000, 32) }, { "data", data (8000) } }, { -1, 14900000 * 8 }) },
        { "an RF64 file", ".wav", rf64() },
        { "the audio before its format", ".wav", wav ({ { "data", data (200) }, { "fmt ", wavFormat (1, 1, 48000, 16) } }) },
        { "two format chunks", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "fmt ", wavFormat (1, 2, 48000, 32) }, { "data", data (200) } }) },
        { "no audio chunk", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) } }) },
        { "12-bit samples", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 12, 2) }, { "data", data (200) } }) },
        { "64-bit floats", ".wav", wav ({ { "fmt ", wavFormat (3, 1, 48000, 64) }, { "data", data (200) } }) },
        { "16-bit floats", ".wav", wav ({ { "fmt ", wavFormat (3, 1, 48000, 16) }, { "data", data (200) } }) },
        { "A-law", ".wav", wav ({ { "fmt ", wavFormat (6, 1, 48000, 8) }, { "data", data (200) } }) },
        { "Ogg Vorbis inside a WAV", ".wav", wav ({ { "fmt ", wavFormat (0x6750, 1, 48000, 16) }, { "data", data (200) } }) },
        { "an extensible sub-format that is not audio samples", ".wav", wav ({ { "fmt ", extensibleFormat (1, 16, 2) }, { "data", data (200) } }) },
        { "a block size that disagrees", ".wav", wav ({ { "fmt ", wavFormat (1, 2, 48000, 16, 2) }, { "data", data (200) } }) },
        { "no channels", ".wav", wav ({ { "fmt ", wavFormat (1, 0, 48000, 16) }, { "data", data (200) } }) },
        { "a rate of 0", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 0, 16) }, { "data", data (200) } }) },
        // The framework's reader takes the last audio chunk, also one whose header starts just
        // before the end the RIFF size gives; a direct read would take the first.
        { "a second audio chunk that starts just before the RIFF end", ".wav", [] {
              auto b = wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "data", data (200) } });
              // The RIFF size is made one byte longer than the file, so the end it gives falls
              // just inside the next chunk's header.
              const auto riffSize = (juce::uint32) b.getSize() - 8 + 1;
              // The size is copied in host byte order into bytes 4 to 7.
              b.copyFrom (&riffSize, 4, 4);
              const auto second = le().chunk ("data", data (200));
              b.append (second.block.getData(), second.block.getSize());
              return b;
          }() },
        { "an AIFF file named .wav", ".wav", aiff ({ { "COMM", aiffCommon (1, 100, 16) }, { "SSND", aiffSound (200) } }) },
        // The framework's reader loops forever on a frame larger than its read block.
        { "an AIFF with 63256 bits per sample", ".aif", aiff ({ { "COMM", aiffCommon (1, 2, 63256) }, { "SSND", aiffSound (16000) } }) },
        { "a 4 GB AIFF 'INST' chunk", ".aif", [] {
              auto b = aiff ({ { "COMM", aiffCommon (1, 100, 16) }, { "SSND", aiffSound (200) } });
              // A chunk header claiming 0xfffffff0 bytes with only four bytes after it.
              const char inst[] { 'I', 'N', 'S', 'T', '\xff', '\xff', '\xff', '\xf0', 0, 0, 0, 0 };
              b.append (inst, sizeof (inst));
              auto* size = static_cast<unsigned char*> (b.getData()) + 4;
              // The FORM size is rewritten big-endian to cover the appended chunk, so the chunk
              // lies inside the file's own bounds.
              const auto formSize = (juce::uint32) b.getSize() - 8;
              size[0] = (unsigned char) (formSize >> 24); size[1] = (unsigned char) (formSize >> 16);
              size[2] = (unsigned char) (formSize >> 8); size[3] = (unsigned char) formSize;
              return b;
          }() },
        { "AIFF frames beyond the sound chunk", ".aif", aiff ({ { "COMM", aiffCommon (2, 14900000, 16) }, { "SSND", aiffSound (4000) } }) },
        { "an AIFF sound offset beyond its chunk", ".aif", aiff ({ { "COMM", aiffCommon (1, 10, 16) }, { "SSND", aiffSound (100, 1000) } }) },
        { "an AIFC compression the reader does not know", ".aif", aiff ({ { "COMM", aiffCommon (1, 100, 16, "ima4") }, { "SSND", aiffSound (200) } }, "AIFC") },
        { "AIFC floats of 16 bits", ".aif", aiff ({ { "COMM", aiffCommon (1, 100, 16, "fl32") }, { "SSND", aiffSound (200) } }, "AIFC") },
        { "an AIFF rate exponent out of range", ".aif", aiff ({ { "COMM", aiffCommon (1, 100, 16, nullptr, 0x7fff) }, { "SSND", aiffSound (200) } }) },
        { "an AIFF without channels", ".aif", aiff ({ { "COMM", aiffCommon (0, 100, 16) }, { "SSND", aiffSound (200) } }) },
        { "the sound before the common chunk", ".aif", aiff ({ { "SSND", aiffSound (200) }, { "COMM", aiffCommon (1, 100, 16) } }) },
        { "a WAV file named .aif", ".aif", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "data", data (200) } }) },
    };
    // Each case starts from the same loop and must fail to load while leaving its length and
    // sample 17 as they were.
    for (const auto& c : cases)
    {
        setLoop (loop);
        // The extension decides which format the loader expects, which the cases of one format
        // under the other's extension use.
        const auto file = folder.getChildFile (juce::String ("hostile") + c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_FALSE (history.loadLoopFile (file)) << c.what;
        EXPECT_TRUE (history.copyCurrentLayer().getNumSamples() == 3000 && history.copyCurrentLayer().getSample (0, 17) == loop.getSample (0, 17)) << c.what;
    }
}

TEST_F (LoopFiles, handMadeFilesOfEveryReadableSampleFormatLoad)
{
    // One frame of every format: the first sample of each is half of full scale, negative.
    const struct
    {
        // Every case holds one mono sample of -0.5: 0x40 in unsigned 8 bits is (64 - 128) / 128,
        // 0xc000 and the wider integers are -2^(bits-2) over 2^(bits-1), and 0xbf000000 is the
        // float -0.5; "sowt" stores its 16 bits little-endian.
        const char* what;
        const char* extension;
        juce::MemoryBlock bytes;
    } cases[] {
        { "8-bit WAV", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 8) }, { "data", le().raw ({ 0x40 }) } }) },
        { "16-bit WAV", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "data", le().raw ({ 0x00, 0xc0 }) } }) },
        { "24-bit WAV", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 24) }, { "data", le().raw ({ 0x00, 0x00, 0xc0 }) } }) },
        { "32-bit WAV", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 32) }, { "data", le().raw ({ 0x00, 0x00, 0x00, 0xc0 }) } }) },
        { "float WAV", ".wav", wav ({ { "fmt ", wavFormat (3, 1, 48000, 32) }, { "data", le().raw ({ 0x00, 0x00, 0x00, 0xbf }) } }) },
        { "extensible 16-bit WAV", ".wav", wav ({ { "fmt ", extensibleFormat (1, 16, 1) }, { "data", le().raw ({ 0x00, 0xc0 }) } }) },
        { "extensible float WAV", ".wav", wav ({ { "fmt ", extensibleFormat (1, 32, 3) }, { "data", le().raw ({ 0x00, 0x00, 0x00, 0xbf }) } }) },
        { "WAV with metadata", ".wav", wav ({ { "fmt ", wavFormat (1, 1, 48000, 16) }, { "LIST", le().id ("INFO") }, { "data", le().raw ({ 0x00, 0xc0 }) }, { "smpl", data (60) } }) },
        { "16-bit AIFF", ".aif", aiff ({ { "COMM", aiffCommon (1, 1, 16) }, { "SSND", [] { auto s = aiffSound (0); s.raw ({ 0xc0, 0x00 }); return s; }() } }) },
        { "AIFC sowt", ".aiff", aiff ({ { "COMM", aiffCommon (1, 1, 16, "sowt") }, { "SSND", [] { auto s = aiffSound (0); s.raw ({ 0x00, 0xc0 }); return s; }() } }, "AIFC") },
        { "AIFC fl32", ".aif", aiff ({ { "COMM", aiffCommon (1, 1, 32, "fl32") }, { "SSND", [] { auto s = aiffSound (0); s.raw ({ 0xbf, 0x00, 0x00, 0x00 }); return s; }() } }, "AIFC") },
        { "AIFF with an offset", ".aif", aiff ({ { "COMM", aiffCommon (1, 1, 16) }, { "SSND", [] { auto s = aiffSound (0, 2); s.raw ({ 0x11, 0x22, 0xc0, 0x00 }); return s; }() } }) },
    };
    // "AIFF with an offset" skips the two bytes 0x11 0x22 before its sample, so a loader that
    // ignored the offset would not read -0.5.
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String ("made") + c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        ASSERT_TRUE (history.loadLoopFile (file)) << c.what;
        const auto loaded = history.copyCurrentLayer();
        // One frame is padded to the 128-sample minimum.
        EXPECT_EQ (loaded.getNumSamples(), 128) << c.what;
        EXPECT_EQ (loaded.getSample (0, 0), -0.5f) << c.what;
        // The mono sample appears on both channels.
        EXPECT_EQ (loaded.getSample (1, 0), -0.5f) << c.what;
        // The frame after the only one is padding and must be silent.
        EXPECT_EQ (loaded.getSample (0, 1), 0.0f) << c.what;
    }
}

TEST_F (LoopFiles, everyTruncationOfAWrittenFileIsRefusedAndOnlyTheWholeFileLoads)
{
    // Our own files (float WAV, 24-bit AIFF), and integer WAV files as other programs write
    // them, which are read straight from their header as well.
    const auto loop = ramp (300, 5);
    // bits 0 means the file comes from writeLoopFile; 16 and 24 give integer WAV files from JUCE's
    // writer.
    for (const auto& [name, bits] : { std::pair { "whole.wav", 0 }, { "whole.aif", 0 }, { "whole16.wav", 16 }, { "whole24.wav", 24 } })
    {
        setLoop (loop);
        const auto whole = folder.getChildFile (name);
        if (bits == 0)
            ASSERT_TRUE (history.writeLoopFile (whole, nullptr));
        else
            writeFile (whole, loop, 48000.0, bits);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));

        const auto cut = folder.getChildFile (juce::String ("cut") + whole.getFileExtension());
        // Every proper prefix of the file, from 0 bytes up to one byte short, must be refused.
        for (size_t length = 0; length < bytes.getSize(); ++length)
        {
            ASSERT_TRUE (cut.replaceWithData (bytes.getData(), length));
            ASSERT_FALSE (history.loadLoopFile (cut)) << name << " cut to " << length;
        }
        // Only the complete file loads.
        ASSERT_TRUE (history.loadLoopFile (whole)) << name;
        // The integer files hold the loop as their writer rounded it.
        EXPECT_EQ (history.copyCurrentLayer().getSample (0, 7), bits == 0 ? loop.getSample (0, 7) : readAll (whole).getSample (0, 7)) << name;
    }
}

namespace
{
/** A WAV file's bytes made in one go (appending to a block piece by piece is quadratic under
    the address sanitizer): random samples of every value, or for floats every kind of value
    (NaN, infinities, subnormals, huge and ordinary numbers), in the chunk layout asked for. */
struct WavVariant
{
    // Label for traces and failure messages.
    const char* what;
    int format; // 1 integers, 3 floats, 0xfffe the extensible form of the sub-format
    // Sub-format code, used only with the extensible tag; 3 marks floats there.
    int subFormat;
    int channels, bits;
    bool oddChunkBeforeData = false; // a 5-byte "LIST" chunk and its pad byte between "fmt " and "data"
    bool chunksAround = false;       // an odd "junk" chunk before "fmt " and a "smpl" chunk after "data"

    // Builds a whole file in one vector; frames and random decide the audio, and the fields decide
    // the chunk layout.
    std::vector<char> bytes (int frames, juce::Random& random) const
    {
        // e.g. 2 channels of 24 bits give 6 bytes a frame.
        const int frameBytes = channels * bits / 8;
        const auto dataBytes = (size_t) frames * (size_t) frameBytes;
        std::vector<char> out;
        // 200 bytes leave room for every header and side chunk written here without reallocating.
        out.reserve (dataBytes + 200);
        const auto put = [&out] (const void* p, size_t n) { out.insert (out.end(), static_cast<const char*> (p), static_cast<const char*> (p) + n); };
        const auto u32 = [&put] (juce::uint32 v) { const unsigned char b[] { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) }; put (b, 4); };
        const auto u16 = [&put] (int v) { const unsigned char b[] { (unsigned char) v, (unsigned char) (v >> 8) }; put (b, 2); };

        // The RIFF size is left at zero here and set at the end, once the size is known.
        put ("RIFF\0\0\0\0WAVE", 12);
        if (chunksAround)
            put ("junk\x03\x00\x00\x00" "abc\x00", 12);
        const bool extensible = format == 0xfffe;
        put ("fmt ", 4);
        // 40 bytes for the extensible form: 16, then 2 for the size field and its 22 bytes.
        u32 (extensible ? 40 : 16);
        u16 (format);
        u16 (channels);
        u32 (48000);
        u32 (48000u * (juce::uint32) frameBytes);
        u16 (frameBytes);
        u16 (bits);
        if (extensible)
        {
            u16 (22);
            u16 (bits);
            // Channel mask 4 for mono and 3 for stereo.
            u32 (channels == 1 ? 4u : 3u);
            u16 (subFormat);
            // 14 bytes completing the 16-byte sub-format field after its 2-byte code.
            put ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
        }
        if (oddChunkBeforeData)
            put ("LIST\x05\x00\x00\x00" "abcde\x00", 14);
        put ("data", 4);
        // The true data size; an odd one gets its pad byte after the audio.
        u32 ((juce::uint32) dataBytes);
        const auto dataAt = out.size();
        out.resize (dataAt + dataBytes);
        auto* data = reinterpret_cast<unsigned char*> (out.data() + dataAt);
        const bool isFloat = format == 3 || subFormat == 3;
        // Random bits fill the data 4 bytes at a time; float samples are 4 bytes and start on such
        // a boundary, so each gets one value.
        for (size_t i = 0; i < dataBytes; i += 4)
        {
            juce::uint32 v = (juce::uint32) random.nextInt();
            if (isFloat)
            {
                // Mostly ordinary samples; every 64th value has random bits, which covers NaN,
                // infinities (exponent all ones), subnormals and huge values.
                if ((i / 4) % 64 != 0)
                {
                    // Three of every 64 values are ordinary samples in [-1, 1); the rest keep
                    // random bits.
                    const float x = random.nextFloat() * 2.0f - 1.0f;
                    std::memcpy (&v, &x, 4);
                }
                // Values at index 1, 1001, 2001 and so on become an infinity, keeping the random
                // sign bit and clearing the mantissa.
                if ((i / 4) % 1000 == 1)
                    v = 0x7f800000u | (v & 0x80000000u); // an infinity for sure
            }
            // The bound on k keeps an odd-sized tail from being written past the data.
            for (size_t k = 0; k < 4 && i + k < dataBytes; ++k)
                data[i + k] = (unsigned char) (v >> (8 * k));
        }
        // e.g. 300007 frames of 24-bit mono are 900021 bytes, which needs the pad.
        if (dataBytes & 1)
            out.push_back (0);
        if (chunksAround)
            put ("smpl\x04\x00\x00\x00" "wxyz", 12);
        // Counts every byte after the first 8, the trailing "smpl" chunk included.
        const auto riffSize = (juce::uint32) out.size() - 8;
        std::memcpy (out.data() + 4, &riffSize, 4); // little-endian, as the direct read requires
        return out;
    }
};

// Every integer and float layout in mono and stereo, extensible forms, and chunks of odd size
// around the audio.
const WavVariant wavVariants[] {
    { "16-bit stereo", 1, 0, 2, 16 },
    { "24-bit stereo", 1, 0, 2, 24 },
    { "32-bit stereo", 1, 0, 2, 32 },
    { "float stereo", 3, 0, 2, 32 },
    { "16-bit mono", 1, 0, 1, 16 },
    { "24-bit mono", 1, 0, 1, 24 },
    { "32-bit mono", 1, 0, 1, 32 },
    { "float mono", 3, 0, 1, 32 },
    { "extensible 24-bit stereo", 0xfffe, 1, 2, 24 },
    { "extensible float mono", 0xfffe, 3, 1, 32 },
    { "16-bit stereo, an odd chunk before the data", 1, 0, 2, 16, true },
    { "24-bit mono, an odd chunk before the data", 1, 0, 1, 24, true },
    { "float stereo, an odd chunk before the data", 3, 0, 2, 32, true },
    { "32-bit stereo, chunks before the format and after the data", 1, 0, 2, 32, false, true },
    { "24-bit mono, chunks before the format and after the data", 1, 0, 1, 24, false, true },
    // Not read straight: the framework's reader takes it, and the loader must still agree.
    { "8-bit stereo", 1, 0, 2, 8 },
};

// Parses the header from the bytes in memory without copying them; the vector must outlive the
// stream, which this function's scope assures.
std::optional<LoopFileHeader> headerOf (const std::vector<char>& bytes)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return LoopFileHeader::read (in);
}

/** What the framework's reader finds in the file, non-finite samples as silence (as every loop
    is loaded). */
juce::AudioBuffer<float> readWithFramework (const std::vector<char>& bytes)
{
    juce::WavAudioFormat wav;
    // True lets the reader own the stream and delete it if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    // Non-finite samples become 0, as the loader silences them.
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                b.setSample (c, i, 0.0f);
    return b;
}

/** The first sample where got differs from the framework's reading by its bits, channel by
    channel (a mono file plays on every channel of the loop), or success. */
testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& expected)
{
    // A mismatched length, or an expected buffer with no channels, fails at once with both lengths
    // in the message.
    if (got.getNumSamples() != expected.getNumSamples() || expected.getNumChannels() == 0)
        return testing::AssertionFailure() << got.getNumSamples() << " samples, expected " << expected.getNumSamples();
    for (int c = 0; c < got.getNumChannels(); ++c)
    {
        // Channel c of the loop is compared with the same channel of the file, or with its last
        // channel; a mono file is compared on every channel against channel 0.
        const int from = std::min (c, expected.getNumChannels() - 1);
        for (int i = 0; i < got.getNumSamples(); ++i)
            if (std::memcmp (got.getReadPointer (c) + i, expected.getReadPointer (from) + i, sizeof (float)) != 0)
                return testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << got.getSample (c, i) << ", the framework reads "
                                                   << expected.getSample (from, i);
    }
    return testing::AssertionSuccess();
}
} // namespace

// WAV files of the usual sample formats are read straight from their checked header: what loads
// must be exactly what the framework's reader finds in the file, in every sample format and
// channel count, however the chunks lie around the audio (odd sizes with their pad byte), and
// however many reads the frames take (the last one partial).
TEST_F (LoopFiles, aWavLoadsExactlyWhatTheFrameworksReaderFindsInEverySampleFormat)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random (7);
    constexpr int frames = 300007; // several of the direct read's runs in every format
    for (const auto& variant : wavVariants)
    {
        SCOPED_TRACE (variant.what);
        const auto bytes = variant.bytes (frames, random);
        const auto header = headerOf (bytes);
        ASSERT_TRUE (header.has_value());
        // Every variant but 8-bit has a header the direct reader accepts, so both reading paths
        // are checked.
        EXPECT_EQ (WavFrameReader::canRead (*header), variant.bits != 8);
        const auto expected = readWithFramework (bytes);
        // The framework must find every frame, or the comparison below would be against a shorter
        // reading.
        ASSERT_EQ (expected.getNumSamples(), frames);

        const auto file = folder.getChildFile ("variant.wav");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        ASSERT_TRUE (history.loadLoopFile (file));
        const auto loaded = history.copyCurrentLayer();
        // The stereo history spreads mono files to both channels, which sameSamples accounts for.
        ASSERT_EQ (loaded.getNumChannels(), 2);
        EXPECT_TRUE (sameSamples (loaded, expected));
    }
}

// The header is read and checked before the frames: a file that is cut short after that (it
// changed meanwhile) must fail the read, wherever the cut falls, and never read past its end.
TEST_F (LoopFiles, aDirectReadOfAFileCutShortAfterItsHeaderFails)
{
    // Another fixed seed, independent of the previous test.
    juce::Random random (11);
    constexpr int frames = 200000;
    for (const auto& variant : wavVariants)
    {
        const auto bytes = variant.bytes (frames, random);
        const auto header = headerOf (bytes);
        ASSERT_TRUE (header.has_value()) << variant.what;
        // Variants the direct reader refuses, here only 8-bit, have nothing to check.
        if (! WavFrameReader::canRead (*header))
            continue;
        // Where the audio ends; e.g. 16-bit stereo puts it 200000 · 2 · 16 / 8 = 800000 bytes
        // after the data offset.
        const auto dataEnd = (size_t) header->dataOffset + (size_t) (frames * header->channels * header->bitsPerSample / 8);
        // Cuts at the start of the audio, three bytes into it, halfway to its end, and one byte
        // short of it.
        for (const auto cut : { (size_t) header->dataOffset, (size_t) header->dataOffset + 3, dataEnd / 2, dataEnd - 1 })
        {
            // The stream ends at the cut, so any read beyond it finds no bytes.
            juce::MemoryInputStream shorter (bytes.data(), cut, false);
            juce::AudioBuffer<float> dest (header->channels, frames);
            // The destination is sized for all frames, so only the stream's end can make the read
            // fail.
            EXPECT_FALSE (WavFrameReader::read (shorter, *header, dest, frames)) << variant.what << " cut at " << cut;
        }
        // Ending exactly at the audio's end shows a read needs no pad byte or chunk after the
        // audio.
        juce::MemoryInputStream whole (bytes.data(), dataEnd, false);
        juce::AudioBuffer<float> dest (header->channels, frames);
        EXPECT_TRUE (WavFrameReader::read (whole, *header, dest, frames)) << variant.what;
    }
}
