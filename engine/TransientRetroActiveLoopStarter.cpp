/*
 * Adds a transient detector to the retroactive starter and prepares it alongside the base class
 * with the same rate and block size.
 */
#include "engine/TransientRetroActiveLoopStarter.h"

TransientRetroActiveLoopStarter::TransientRetroActiveLoopStarter (LooperProc& e, TransportManager& t, LoopStartCorrection& c,
                                                                  const std::atomic<float>* detectionParam)
    : RetroActiveLoopStarter (e, t, c), detector (detectionParam)
{
}

void TransientRetroActiveLoopStarter::prepare (double sampleRate, int blockSize)
{
    RetroActiveLoopStarter::prepare (sampleRate, blockSize);
    detector.prepare (sampleRate, blockSize);
    // Forgets any onset seen before this prepare.
    lastOnset = -1;
}
