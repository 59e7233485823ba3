/*
 * Runs a JACK client that plays a deterministic feed into another client's inputs and records that
 * client's outputs to a file. JACK's real-time thread calls process, which writes the feed for the
 * current frames, copies the captured frames into a lock-free ring buffer and advances the frame
 * counter. runJackRig registers the callbacks before activating the client, connects ports only
 * after activation, and then drains the ring into the file every 10 ms. The two threads share only
 * the Rig's ring buffer and its atomic flags, and the signal handler shares one more flag.
 */
#include "JackRig.h"

#include "FeedSignal.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
// Written by the signal handler and polled by the writer loop; an atomic store is all the handler
// does.
std::atomic<bool> stopRequested { false };

extern "C" void onStopSignal (int)
{
    stopRequested.store (true);
}

struct Rig
{
    jack_client_t* client = nullptr;
    jack_port_t* feeds[FeedSignal::numChannels] {};
    jack_port_t* captures[FeedSignal::numChannels] {};
    jack_ringbuffer_t* ring = nullptr;
    // Absolute feed frame of the current block's first sample; it advances even when a block's
    // capture is refused.
    std::int64_t frame = 0; // process thread only
    std::atomic<bool> overflowed { false };
    std::atomic<bool> serverGone { false };
};

// The process callback: no allocation, no locks, no I/O. Captured frames go through a lock-free
// ring buffer to the writer loop in main.
int process (jack_nframes_t frames, void* arg)
{
    auto& rig = *static_cast<Rig*> (arg);
    float* out[FeedSignal::numChannels];
    const float* in[FeedSignal::numChannels];

    for (int c = 0; c < FeedSignal::numChannels; ++c)
    {
        out[c] = static_cast<float*> (jack_port_get_buffer (rig.feeds[c], frames));
        in[c] = static_cast<const float*> (jack_port_get_buffer (rig.captures[c], frames));
    }

    // The feed depends only on the channel and the absolute frame, so an analysis can regenerate
    // exactly what was played.
    for (jack_nframes_t i = 0; i < frames; ++i)
        for (int c = 0; c < FeedSignal::numChannels; ++c)
            out[c][i] = FeedSignal::sample (c, rig.frame + (std::int64_t) i);

    const auto bytesPerFrame = sizeof (float) * FeedSignal::numChannels;

    // The whole block is checked at once, so a block is written in full or not at all, and the
    // file never has a gap that would shift it against the feed.
    if (jack_ringbuffer_write_space (rig.ring) < frames * bytesPerFrame)
    {
        // A lost frame would shift everything after it against the feed: fail instead.
        rig.overflowed.store (true);
    }
    else
    {
        // Frames are written as left then right, the layout CaptureFile::read expects, and each
        // write fits because space for the whole block was checked above.
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            float pair[FeedSignal::numChannels];

            for (int c = 0; c < FeedSignal::numChannels; ++c)
                pair[c] = in[c][i];

            jack_ringbuffer_write (rig.ring, reinterpret_cast<const char*> (pair), bytesPerFrame);
        }
    }

    rig.frame += frames;
    return 0;
}

// Only raises a flag: the writer loop sees it, ends with code 4 and skips closing the client.
void onShutdown (void* arg)
{
    static_cast<Rig*> (arg)->serverGone.store (true);
}

bool connect (jack_client_t* client, const std::string& from, const std::string& to)
{
    const auto result = jack_connect (client, from.c_str(), to.c_str());

    // EEXIST counts as success, so a connection that is already in place does not fail the run.
    if (result != 0 && result != EEXIST)
    {
        std::cerr << "cannot connect " << from << " to " << to << " (error " << result << ")\n";
        return false;
    }

    return true;
}

// The looper's inputs must hear the rig alone: JUCE connects them to the server's capture
// ports when it opens the device.
void disconnectOtherSources (jack_client_t* client, const std::string& input, const std::string& ours)
{
    auto* port = jack_port_by_name (client, input.c_str());

    if (port == nullptr)
        return;

    if (const char** sources = jack_port_get_all_connections (client, port))
    {
        for (auto** source = sources; *source != nullptr; ++source)
            if (ours != *source)
                jack_disconnect (client, *source, input.c_str());

        jack_free (sources);
    }
}
} // namespace

int runJackRig (const std::string& targetClient, const std::string& capturePath)
{
    // The handler only stores an atomic flag, so it does nothing that is unsafe to run inside a
    // signal.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    auto* file = std::fopen (capturePath.c_str(), "wb");

    if (file == nullptr)
    {
        std::cerr << "cannot write " << capturePath << "\n";
        return 1;
    }

    Rig rig;
    jack_status_t status {};
    // JackNoStartServer makes this fail when no server is running, rather than starting one.
    rig.client = jack_client_open ("kw7_rig", JackNoStartServer, &status);

    if (rig.client == nullptr)
    {
        std::cerr << "cannot open a JACK client (status 0x" << std::hex << (int) status << ")\n";
        std::fclose (file);
        return 1;
    }

    const auto sampleRate = jack_get_sample_rate (rig.client);
    const auto bytesPerFrame = sizeof (float) * FeedSignal::numChannels;

    // Sixteen seconds of slack for the writer, however loaded the machine.
    rig.ring = jack_ringbuffer_create (16 * sampleRate * bytesPerFrame);

    for (int c = 0; c < FeedSignal::numChannels; ++c)
    {
        const auto n = std::to_string (c + 1);
        rig.feeds[c] = jack_port_register (rig.client, ("feed_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        rig.captures[c] = jack_port_register (rig.client, ("capture_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    jack_set_process_callback (rig.client, process, &rig);
    jack_on_shutdown (rig.client, onShutdown, &rig);

    int result = 0;

    // On failure the connection loop and writer are skipped, but cleanup below still deactivates
    // and closes the client.
    if (jack_activate (rig.client) != 0)
    {
        std::cerr << "cannot activate the JACK client\n";
        result = 1;
    }

    for (int c = 0; c < FeedSignal::numChannels && result == 0; ++c)
    {
        const auto n = std::to_string (c + 1);
        const auto feed = std::string (jack_get_client_name (rig.client)) + ":feed_" + n;
        const auto capture = std::string (jack_get_client_name (rig.client)) + ":capture_" + n;
        const auto targetIn = targetClient + ":in_" + n;
        const auto targetOut = targetClient + ":out_" + n;

        // The input's other sources are removed only once the rig's own feed is connected to it.
        if (! connect (rig.client, feed, targetIn) || ! connect (rig.client, targetOut, capture))
            result = 1;
        else
            disconnectOtherSources (rig.client, targetIn, feed);
    }

    if (result == 0)
    {
        std::cout << "connected at " << sampleRate << " Hz" << std::endl;

        std::vector<char> chunk (1 << 16);

        // The writer: drains the ring buffer into the capture file until told to stop.
        for (;;)
        {
            // The flag is read before draining, so frames that arrived before the stop are written
            // in this last pass before the loop breaks.
            const auto stop = stopRequested.load();
            size_t bytes;

            while ((bytes = jack_ringbuffer_read (rig.ring, chunk.data(), chunk.size())) > 0)
                std::fwrite (chunk.data(), 1, bytes, file);

            std::fflush (file);

            // Checked after draining, so every frame captured before the refused block is already
            // in the file.
            if (rig.overflowed.load())
            {
                std::cerr << "capture overflow: the writer fell 16 s behind\n";
                result = 3;
                break;
            }

            if (rig.serverGone.load())
            {
                std::cerr << "the JACK server went away\n";
                result = 4;
                break;
            }

            if (stop)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    // After the server goes away the client is not deactivated or closed, only its ring buffer and
    // the file are released.
    if (! rig.serverGone.load())
    {
        jack_deactivate (rig.client);
        jack_client_close (rig.client);
    }

    jack_ringbuffer_free (rig.ring);
    std::fclose (file);
    return result;
}
