#pragma once

#include <string>

/**
    A JACK client that plays the looper like an instrument plugged into it: it feeds
    `FeedSignal` into the target client's two inputs and writes what comes out of the target's
    two outputs to a capture file, frame for frame, until SIGINT or SIGTERM.

    Returns the process exit code: 0 after a clean stop; non-zero, with the reason on stderr,
    when the server is missing or goes away, a connection fails or a captured frame would be
    lost.
*/
int runJackRig (const std::string& targetClient, const std::string& capturePath);
