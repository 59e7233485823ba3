// The loop files of a loop history: the side file of a saved plug-in state, export, and
// reading a loop back. All on the message thread; the history's own locks keep the audio
// thread safe while a layer is copied out or the history is replaced.
#include "engine/LoopBufferHistory.h"

#include "engine/LoopFileFormats.h"
#include "engine/LoopFileHeader.h"
#include "engine/LoopSavesFolder.h"
#include "engine/WavFrameReader.h"
#include "kit/Prefault.h"
#include "kit/SRCResampler.h"

#include <cmath>
#include <cstring>

namespace
{
/** Writes loop into a temporary sibling of file and moves it over file only when complete, so
    an existing file is either replaced whole (no stale tail of a longer old file) or kept. A
    failure says why, in words for the log and for the musician. */
juce::Result writeLoop (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& loop, double sampleRate)
{
    const auto fail = [&file] (const juce::String& what, const juce::Result& cause = juce::Result::ok()) {
        return juce::Result::fail ("the file " + file.getFullPathName() + " " + what
                                   + (cause.failed() && cause.getErrorMessage().isNotEmpty() ? " (" + cause.getErrorMessage() + ")" : juce::String()));
    };
    const int bits = format.getPossibleBitDepths().getLast(); // 32 (float) for WAV, 24 for AIFF
    const juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 16384);
        if (! stream->openedOk())
            return fail ("cannot be created", stream->getStatus());
        auto* output = stream.get();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), sampleRate, (unsigned int) loop.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
            return fail ("cannot be written in this format");
        stream.release(); // the writer owns and closes it

        // In runs, so that the writer's interleaving scratch stays small: fresh memory for a
        // whole long loop costs more in page faults than the conversion itself.
        constexpr int run = 65536;
        for (int start = 0; start < loop.getNumSamples(); start += run)
            if (! writer->writeFromAudioSampleBuffer (loop, start, std::min (run, loop.getNumSamples() - start)) || ! output->getStatus().wasOk())
                return fail ("could not be written, the disk may be full", output->getStatus());
        writer.reset(); // finishes the header and closes the stream
    }

    // A full disk can also show only as a short file: the last buffered bytes go out on close,
    // where a failed write is not reported.
    const auto dataBytes = (juce::int64) loop.getNumSamples() * loop.getNumChannels() * (bits / 8);
    if (temp.getFile().getSize() < dataBytes)
        return fail ("was cut short, the disk may be full");
    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("could not be put in place");
    return juce::Result::ok();
}

/** Whether a sample is a number (not NaN, not infinite), by its bits: the same on every
    compiler setting, and cheap enough to vectorise. */
inline bool isFiniteSample (float v) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return (bits & 0x7f800000u) != 0x7f800000u;
}

/** Converts the first length samples of every channel from one rate to another (best sinc
    quality); the result holds at least minimum samples, silent after the converted ones. */
bool resampleLoop (juce::AudioBuffer<float>& loop, int length, double fromRate, double toRate, int minimum)
{
    const double ratio = toRate / fromRate;
    const auto outLength = (long) std::llround (length * ratio);
    juce::AudioBuffer<float> out (loop.getNumChannels(), std::max ((int) outLength, minimum));
    out.clear();

    for (int c = 0; c < loop.getNumChannels(); ++c)
    {
        kit::SRCResampler converter;
        if (! converter.isValid())
            return false;
        converter.setRatio (ratio);
        const float* in = loop.getReadPointer (c);
        float* dest = out.getWritePointer (c);
        long used = 0, generated = 0;
        while (generated < outLength)
        {
            const auto r = converter.process (in + used, length - used, dest + generated, outLength - generated, ratio, true);
            if (r.error != 0)
                return false;
            if (r.used == 0 && r.generated == 0)
                break; // flushed: the rest stays silent
            used += r.used;
            generated += r.generated;
        }
    }
    loop = std::move (out);
    return true;
}
} // namespace

juce::String LoopBufferHistory::makeSideFileTag()
{
    return LoopSavesFolder::makeTag();
}

bool LoopBufferHistory::writeLoopFile (const juce::File& file, juce::XmlElement* element)
{
    registerLoopFileFormats();
    // Any other extension writes nothing at all: not even an empty file is created.
    auto* format = findLoopFileFormat (file);
    if (format == nullptr || file == juce::File())
        return false;
    // Without a loop the layer is the silent recording buffer: that is not a loop to write.
    if (isEmpty())
        return false;

    if (writeLoop (file, *format, copyCommittedLayer(), getSampleRate()).failed())
        return false;
    if (element != nullptr)
        element->setAttribute ("filename", file.getFullPathName());
    return true;
}

std::unique_ptr<juce::XmlElement> LoopBufferHistory::writeStateFile (const juce::String& tag, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& why) {
        if (whyNot != nullptr)
            *whyNot = why;
        return std::unique_ptr<juce::XmlElement>();
    };
    registerLoopFileFormats();
    const auto folder = LoopSavesFolder::getFolder();
    if (const auto made = folder.createDirectory(); made.failed() || ! folder.isDirectory())
        return refuse ("the saves folder " + folder.getFullPathName() + " cannot be created"
                       + (made.getErrorMessage().isNotEmpty() ? " (" + made.getErrorMessage() + ")" : juce::String()));
    // Saves never delete a side file: a saved state anywhere may name it.

    double tempo = 0.0;
    const auto loop = copyCommittedLayer (&tempo);
    const auto rate = getSampleRate();
    const auto hash = LoopSavesFolder::hashLoop (loop, rate);
    const auto dataBytes = (juce::int64) loop.getNumSamples() * loop.getNumChannels() * (juce::int64) sizeof (float);

    // The same loop was saved before, by this history or by any other, in this session or an
    // earlier one: its file holds it already, since files are only ever moved into place
    // complete.
    const auto reuse = [dataBytes] (const juce::File& f) {
        return f != juce::File() && f.existsAsFile() && ! f.isSymbolicLink() && f.getSize() >= dataBytes;
    };
    auto file = folder.getChildFile (LoopSavesFolder::makeFileName (sideFileTag, hash));
    if (! reuse (file))
    {
        const auto existing = LoopSavesFolder::findFileWithHash (hash);
        if (reuse (existing))
        {
            file = existing;
        }
        else
        {
            auto* format = findLoopFileFormat (file);
            if (format == nullptr)
                return refuse ("the file " + file.getFullPathName() + " has no loop-file format");
            if (const auto written = writeLoop (file, *format, loop, rate); written.failed())
                return refuse (written.getErrorMessage());
        }
    }

    auto element = std::make_unique<juce::XmlElement> (tag);
    element->setAttribute ("filename", file.getFullPathName());
    // The file is shared by every state of the same loop, whatever tempo each names: the
    // tempo belongs to the state.
    if (tempo > 0.0)
        element->setAttribute (tempoAttribute, tempo);
    return element;
}

bool LoopBufferHistory::loadStateFile (const juce::String& name, double tempo)
{
    const auto file = LoopSavesFolder::resolveStateFileName (name);
    return file != juce::File() && loadLoopFile (file, tempo);
}

bool LoopBufferHistory::loadLoopFile (const juce::File& file, double tempo)
{
    // The framework's readers trust their headers: ours is read and checked first, on the same
    // open file. A WAV of the usual sample formats (ours is 32-bit float) is then read straight
    // by that header; any other file goes through the framework's reader, which must agree with
    // the header.
    auto* format = findLoopFileFormat (file);
    auto stream = file.createInputStream();
    if (format == nullptr || stream == nullptr)
        return false;
    const auto header = LoopFileHeader::read (*stream);
    const bool isWav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
    if (! header.has_value() || isWav != (header->kind == LoopFileHeader::Kind::wav))
        return false;
    const bool direct = isWav && WavFrameReader::canRead (*header);
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (! direct)
    {
        if (! stream->setPosition (0))
            return false;
        reader.reset (format->createReaderFor (stream.release(), true));
        if (reader == nullptr || (int) reader->numChannels != header->channels || reader->sampleRate != header->sampleRate
            || (int) reader->bitsPerSample != header->bitsPerSample || reader->usesFloatingPointData != header->isFloat
            || reader->lengthInSamples != header->frames)
            return false;
    }

    // The header is outside input: bound it before anything is allocated. At most two channels,
    // a rate libsamplerate can convert from, and no longer than the longest loop this history
    // makes, before and after conversion.
    const int fileChannels = header->channels;
    const double fileRate = header->sampleRate;
    const double rate = getSampleRate();
    const juce::int64 length = header->frames;
    const int maxSamples = getMaxLayerSamples();
    if (fileChannels < 1 || fileChannels > 2 || ! std::isfinite (fileRate) || fileRate * 256.0 < rate || fileRate > rate * 256.0)
        return false;
    if (length < 0 || length > maxSamples || std::ceil ((double) length * rate / fileRate) > maxSamples)
        return false;

    const int n = (int) length;
    Layer loop (fileChannels, std::max (n, minimumLoopSamples));
    kit::prefault (loop);
    if (n < loop.getNumSamples())
        for (int c = 0; c < fileChannels; ++c)
            loop.clear (c, n, loop.getNumSamples() - n);

    // A float file can hold NaN or infinities; they would only make the output guard mute us.
    // The direct read drops them on the way; huge finite values can still overflow in the
    // mix-down or the rate conversion below, so a converted loop is cleaned again once it is
    // in its final form.
    const auto zeroNonFinite = [] (Layer& layer) {
        for (int c = 0; c < layer.getNumChannels(); ++c)
        {
            auto* samples = layer.getWritePointer (c);
            for (int i = 0; i < layer.getNumSamples(); ++i)
                if (! isFiniteSample (samples[i]))
                    samples[i] = 0.0f;
        }
    };
    if (direct)
    {
        if (n > 0 && ! WavFrameReader::read (*stream, *header, loop, n))
            return false;
        stream.reset();
    }
    else
    {
        if (n > 0 && ! reader->read (&loop, 0, n, 0, true, fileChannels > 1))
            return false;
        reader.reset();
        zeroNonFinite (loop);
    }

    // The engine works with the history's channel count: a mono file plays on both channels, a
    // stereo file into a mono looper is mixed down.
    const int channels = getNumChannels();
    if (fileChannels != channels)
    {
        Layer adapted (channels, loop.getNumSamples());
        for (int c = 0; c < channels; ++c)
        {
            adapted.copyFrom (c, 0, loop, std::min (c, fileChannels - 1), 0, loop.getNumSamples());
            if (fileChannels > channels)
                for (int extra = channels; extra < fileChannels; ++extra)
                    adapted.addFrom (c, 0, loop, extra, 0, loop.getNumSamples());
        }
        if (fileChannels > channels)
            adapted.applyGain (1.0f / (float) fileChannels);
        loop = std::move (adapted);
    }

    const bool resampled = fileRate != rate && n > 0;
    if (resampled && ! resampleLoop (loop, n, fileRate, rate, minimumLoopSamples))
        return false;
    if (fileChannels != channels || resampled)
        zeroNonFinite (loop);

    replaceHistory (std::move (loop), rate, tempo);
    return true;
}
