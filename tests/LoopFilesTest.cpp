// Loop files of a loop history: export by extension, reading back (other rates, short files,
// other channel counts) and the bounds on a file's header.
#include <gtest/gtest.h>

#include "engine/LoopBufferHistory.h"
#include "engine/LoopFileFormats.h"
#include "ui/LoopExporter.h"
#include "support/TestHelpers.h"

#include <cmath>

namespace
{
struct LoopFiles : ::testing::Test
{
    juce::File folder = makeUniqueTempFolder ("kw7-loopfiles-");
    LoopBufferHistory history;

    void SetUp() override
    {
        ASSERT_TRUE (folder.isDirectory());
        history.setFormat (2, 48000.0);
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** A stereo loop of n samples: k / 4096 on the left (exact in 24 bits), its negative on the right. */
    static juce::AudioBuffer<float> ramp (int n, int offset = 0)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float x = (float) ((i + offset) % 4096) / 4096.0f - 0.5f;
            b.setSample (0, i, x);
            b.setSample (1, i, -x);
        }
        return b;
    }

    void setLoop (juce::AudioBuffer<float> loop) { history.replaceHistory (std::move (loop), history.getSampleRate()); }

    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f)
    {
        juce::AudioFormatManager m;
        m.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
    }

    static juce::AudioBuffer<float> readAll (const juce::File& f)
    {
        auto r = open (f);
        juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
        r->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    /** Writes a file with JUCE's own writer. */
    static void writeFile (const juce::File& f, const juce::AudioBuffer<float>& b, double rate, int bits = 32)
    {
        f.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) b.getNumChannels(), bits, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    /** A float WAV header claiming the given format and data size, followed by frames of silence. */
    juce::File craftWav (const char* name, int channels, int rate, juce::uint32 claimedDataBytes, int frames)
    {
        juce::MemoryOutputStream s;
        const int blockAlign = channels * 4;
        s.write ("RIFF", 4);
        s.writeInt ((int) (36 + claimedDataBytes));
        s.write ("WAVEfmt ", 8);
        s.writeInt (16);
        s.writeShort (3); // IEEE float
        s.writeShort ((short) channels);
        s.writeInt (rate);
        s.writeInt (rate * blockAlign);
        s.writeShort ((short) blockAlign);
        s.writeShort (32);
        s.write ("data", 4);
        s.writeInt ((int) claimedDataBytes);
        s.writeRepeatedByte (0, (size_t) (frames * blockAlign));
        auto f = folder.getChildFile (name);
        f.replaceWithData (s.getData(), s.getDataSize());
        return f;
    }
};
} // namespace

TEST_F (LoopFiles, exportWritesFloatWavOr24BitAiffByExtensionAndNothingForOtherNames)
{
    const auto loop = ramp (5000);
    setLoop (loop);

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
        juce::XmlElement element ("DUMMY");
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
        EXPECT_EQ (reader->usesFloatingPointData, c.bits == 32);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->numChannels, 2u);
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
    ASSERT_TRUE (text.replaceWithText ("keep me"));
    EXPECT_FALSE (history.writeLoopFile (text, nullptr));
    EXPECT_EQ (text.loadFileAsString(), "keep me");
}

TEST_F (LoopFiles, exportingOverALongerFileLeavesExactlyTheNewLoop)
{
    const auto file = folder.getChildFile ("over.wav");
    setLoop (ramp (48000));
    ASSERT_TRUE (history.writeLoopFile (file, nullptr));
    const auto longSize = file.getSize();

    setLoop (ramp (1000, 7));
    ASSERT_TRUE (history.writeLoopFile (file, nullptr));
    const auto fresh = folder.getChildFile ("fresh.wav");
    ASSERT_TRUE (history.writeLoopFile (fresh, nullptr));
    EXPECT_LT (file.getSize(), longSize);
    EXPECT_EQ (file.getSize(), fresh.getSize());
    EXPECT_EQ (readAll (file).getNumSamples(), 1000);
    EXPECT_EQ (readAll (file).getSample (0, 0), ramp (1000, 7).getSample (0, 0));

    // The same through the aiff writer.
    const auto aiff = folder.getChildFile ("over.aif");
    setLoop (ramp (48000));
    ASSERT_TRUE (history.writeLoopFile (aiff, nullptr));
    setLoop (ramp (1000));
    ASSERT_TRUE (history.writeLoopFile (aiff, nullptr));
    EXPECT_EQ (open (aiff)->lengthInSamples, 1000);
    EXPECT_LT (aiff.getSize(), 1000 * 2 * 3 + 200);
}

TEST_F (LoopFiles, theExportDialogsCompletionWritesOrSaysWhyNot)
{
    LoopExporter exporter (history);
    EXPECT_TRUE (exporter.exportChosen (folder.getChildFile ("empty.wav")).isNotEmpty()); // no loop yet
    EXPECT_FALSE (folder.getChildFile ("empty.wav").exists());

    setLoop (ramp (2000));
    EXPECT_TRUE (exporter.exportChosen ({}).isEmpty()); // cancelled: nothing, silently
    EXPECT_TRUE (exporter.exportChosen (folder.getChildFile ("ok.aiff")).isEmpty());
    EXPECT_TRUE (folder.getChildFile ("ok.aiff").existsAsFile());
    const auto refused = exporter.exportChosen (folder.getChildFile ("loop.mp3"));
    EXPECT_TRUE (refused.contains ("loop.mp3")) << refused;
    EXPECT_FALSE (folder.getChildFile ("loop.mp3").exists());
    EXPECT_TRUE (exporter.exportChosen (folder.getChildFile ("no/such/folder/x.wav")).isNotEmpty());
    EXPECT_EQ (history.writeLoopFile (folder.getChildFile ("no/such/folder/x.wav"), nullptr), false);
}

TEST_F (LoopFiles, aFileAtAnotherRateIsResampledToTheHistorysRate)
{
    // One second of a 441 Hz sine at 44.1 kHz.
    juce::AudioBuffer<float> sine (1, 44100);
    for (int i = 0; i < 44100; ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    const auto file = folder.getChildFile ("sine.wav");
    writeFile (file, sine, 44100.0);

    ASSERT_TRUE (history.loadLoopFile (file));
    EXPECT_EQ (history.getSampleRate(), 48000.0);
    EXPECT_FALSE (history.isEmpty());
    const auto loop = history.copyCurrentLayer();
    ASSERT_EQ (loop.getNumChannels(), 2);
    ASSERT_EQ (loop.getNumSamples(), 48000);
    float worst = 0.0f;
    for (int i = 1000; i < 47000; ++i) // away from the ends, where the converter sees the edge
    {
        const float expected = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0);
        worst = std::max ({ worst, std::abs (loop.getSample (0, i) - expected), std::abs (loop.getSample (1, i) - expected) });
    }
    EXPECT_LT (worst, 1.0e-3f);
    EXPECT_EQ (history.undoRedo.getUndoCount(), 0);
    EXPECT_EQ (history.undoRedo.getRedoCount(), 0);
}

TEST_F (LoopFiles, shortMonoAndOddFilesBecomeLoopsTheEngineCanPlay)
{
    // 100 samples give a 128-sample loop whose last 28 samples are silent.
    const auto shortFile = folder.getChildFile ("short.wav");
    writeFile (shortFile, ramp (100, 1), 48000.0);
    ASSERT_TRUE (history.loadLoopFile (shortFile));
    auto loop = history.copyCurrentLayer();
    ASSERT_EQ (loop.getNumSamples(), 128);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (loop.getSample (0, i), i < 100 ? ramp (100, 1).getSample (0, i) : 0.0f) << i;
        EXPECT_EQ (loop.getSample (1, i), i < 100 ? ramp (100, 1).getSample (1, i) : 0.0f) << i;
    }

    // A short file at a lower rate still gives at least 128 samples.
    const auto shortSlow = folder.getChildFile ("short96.wav");
    writeFile (shortSlow, ramp (150), 96000.0);
    ASSERT_TRUE (history.loadLoopFile (shortSlow));
    EXPECT_EQ (history.copyCurrentLayer().getNumSamples(), 128);

    // Mono plays on both channels of a stereo looper.
    juce::AudioBuffer<float> mono (1, 300);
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
    monoHistory.setFormat (1, 48000.0);
    ASSERT_TRUE (monoHistory.loadLoopFile (shortFile));
    loop = monoHistory.copyCurrentLayer();
    ASSERT_EQ (loop.getNumChannels(), 1);
    EXPECT_EQ (loop.getSample (0, 10), 0.0f); // left + right = 0

    // Infinities and NaN in a float file become silence.
    juce::AudioBuffer<float> bad (2, 200);
    bad.clear();
    bad.setSample (0, 3, std::numeric_limits<float>::infinity());
    bad.setSample (1, 4, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (0, 5, 0.25f);
    const auto badFile = folder.getChildFile ("bad.wav");
    writeFile (badFile, bad, 48000.0);
    ASSERT_TRUE (history.loadLoopFile (badFile));
    loop = history.copyCurrentLayer();
    EXPECT_EQ (loop.getSample (0, 3), 0.0f);
    EXPECT_EQ (loop.getSample (1, 4), 0.0f);
    EXPECT_EQ (loop.getSample (0, 5), 0.25f);
}

TEST_F (LoopFiles, aHeaderOutOfBoundsIsRefusedBeforeAnythingIsAllocatedAndTheLoopStays)
{
    const auto loop = ramp (3000);
    setLoop (loop);
    const juce::uint32 maxFrames = (juce::uint32) history.getMaxLayerSamples();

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
    for (const auto& c : cases)
    {
        const auto file = craftWav ("crafted.wav", c.channels, c.rate, c.claimedBytes, c.frames);
        EXPECT_EQ (history.loadLoopFile (file), c.loads) << c.what;
        if (! c.loads)
        {
            const auto now = history.copyCurrentLayer();
            ASSERT_EQ (now.getNumSamples(), 3000) << c.what;
            EXPECT_EQ (now.getSample (0, 17), loop.getSample (0, 17)) << c.what;
        }
        setLoop (loop);
    }

    // Neither a text file nor a missing file is read.
    const auto text = folder.getChildFile ("text.wav");
    text.replaceWithText ("RIFF? no.");
    EXPECT_FALSE (history.loadLoopFile (text));
    EXPECT_FALSE (history.loadLoopFile (folder.getChildFile ("missing.wav")));
    EXPECT_EQ (history.copyCurrentLayer().getNumSamples(), 3000);
}

TEST_F (LoopFiles, theFormatListIsWavThenAiffAndRefillsAfterBeingEmptied)
{
    clearLoopFileFormats();
    EXPECT_EQ (getLoopFileFormats().getNumKnownFormats(), 0);
    setLoop (ramp (500));
    EXPECT_TRUE (history.writeLoopFile (folder.getChildFile ("a.wav"), nullptr));
    ASSERT_EQ (getLoopFileFormats().getNumKnownFormats(), 2);
    EXPECT_EQ (getLoopFileFormats().getKnownFormat (0)->getFormatName(), "WAV file");
    EXPECT_EQ (getLoopFileFormats().getKnownFormat (1)->getFormatName(), "AIFF file");
    clearLoopFileFormats();
    EXPECT_TRUE (history.loadLoopFile (folder.getChildFile ("a.wav")));
}
