// The JACK rig of the end-to-end test: plays the standalone program like a musician's
// instrument and checks what comes back.
//
//   kw7_jack_rig run <target client> <capture file>
//       feeds the target's inputs and captures its outputs until SIGTERM
//   kw7_jack_rig thru <capture file> <from> <to>
//       the output over [from, to) is the input passed through: prints latency=<frames>
//   kw7_jack_rig loop <capture file> <latency> <from> <to> <source from> <source to> clean|overdubbed [<period>]
//       the output over [from, to) plays a loop recorded from feed frames in [source from,
//       source to): "clean" when it is that recording alone, "overdubbed" when the recording
//       is still there under something new; prints period=, phase=, source_from=, source_to=
//   kw7_jack_rig state <xml>
//       prints the plug-in state holding that XML as the standalone program's settings keep it
//
// Frames count from the rig's first processed frame. Exit codes: 0 the check holds, 1 it does
// not (the reason on stderr), 2 the capture does not reach <to> yet.

#include "CaptureFile.h"
#include "JackRig.h"
#include "LoopAnalysis.h"
#include "SavedState.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
constexpr int exitHolds = 0, exitFails = 1, exitTooShort = 2;

std::int64_t number (const char* text)
{
    return std::strtoll (text, nullptr, 10);
}

int usage()
{
    std::cerr << "usage: kw7_jack_rig run <target client> <capture file>\n"
                 "       kw7_jack_rig thru <capture file> <from> <to>\n"
                 "       kw7_jack_rig loop <capture file> <latency> <from> <to> <source from> <source to> clean|overdubbed [<period>]\n"
                 "       kw7_jack_rig state <xml>\n";
    return 64;
}

int checkThru (const std::string& path, std::int64_t from, std::int64_t to)
{
    CaptureFile capture;

    if (! capture.read (path, from, to))
        return exitTooShort;

    const auto thru = LoopAnalysis::findThru (capture, 4096);

    if (! thru.found)
    {
        std::cerr << "the output is not the input passed through: at the best latency (" << thru.latency
                  << " frames) the difference holds " << thru.residualRatio << " of the output's energy\n";
        return exitFails;
    }

    std::cout << "latency=" << thru.latency << "\n";
    return exitHolds;
}

void printWindows (const std::vector<LoopAnalysis::Window>& windows)
{
    std::cerr << "windows (output frame, lag, correlation):\n";

    for (const auto& w : windows)
        std::cerr << "  " << w.outputFrame << " " << (w.outputFrame - w.sourceFrame) << " " << w.correlation << "\n";
}

int checkLoop (int argc, char** argv)
{
    const std::string path = argv[2];
    const auto latency = (int) number (argv[3]);
    const auto from = number (argv[4]), to = number (argv[5]);
    const auto sourceFrom = number (argv[6]), sourceTo = number (argv[7]);
    const std::string expect = argv[8];
    const auto expectedPeriod = argc > 9 ? number (argv[9]) : 0;

    if (expect != "clean" && expect != "overdubbed")
        return usage();

    CaptureFile capture;

    if (! capture.read (path, from, to))
        return exitTooShort;

    const auto windows = LoopAnalysis::matchWindows (capture, latency, 4800, sourceFrom, sourceTo);

    if (windows.empty())
    {
        std::cerr << "nothing to analyse between frames " << from << " and " << to << "\n";
        return exitFails;
    }

    const bool clean = expect == "clean";
    const auto fits = [clean] (double rho) { return clean ? rho > 0.95 : (rho > 0.3 && rho < 0.9); };
    const auto fitting = std::count_if (windows.begin(), windows.end(), [&] (const auto& w) { return fits (w.correlation); });
    const auto period = LoopAnalysis::findPeriod (windows, clean ? 0.95 : 0.3);

    std::int64_t matchedFrom = INT64_MAX, matchedTo = 0;

    for (const auto& w : windows)
    {
        if (fits (w.correlation))
        {
            matchedFrom = std::min (matchedFrom, w.sourceFrame);
            matchedTo = std::max (matchedTo, w.sourceFrame + LoopAnalysis::windowLength);
        }
    }

    std::cout << "windows=" << windows.size() << " fitting=" << fitting << "\n";

    std::string problem;

    if (fitting * 10 < (std::int64_t) windows.size() * 7)
        problem = clean ? "fewer than 70% of the windows play the recorded feed (correlation above 0.95)"
                        : "fewer than 70% of the windows hold the first recording under something new (correlation 0.3 to 0.9)";
    else if (! period.found)
        problem = "no repetition: " + period.problem;
    else if (expectedPeriod > 0 && std::abs (period.length - expectedPeriod) > 2)
        problem = "the loop repeats every " + std::to_string (period.length) + " frames, not every "
                  + std::to_string (expectedPeriod);

    if (! problem.empty())
    {
        std::cerr << problem << "\n";
        printWindows (windows);
        return exitFails;
    }

    std::cout << "period=" << period.length << " phase=" << period.phase << " source_from=" << matchedFrom
              << " source_to=" << matchedTo << "\n";
    return exitHolds;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    const std::string command = argv[1];

    if (command == "run" && argc == 4)
        return runJackRig (argv[2], argv[3]);

    if (command == "thru" && argc == 5)
        return checkThru (argv[2], number (argv[3]), number (argv[4]));

    if (command == "loop" && (argc == 9 || argc == 10))
        return checkLoop (argc, argv);

    if (command == "state" && argc == 3)
    {
        std::cout << encodeSavedState (argv[2]) << "\n";
        return exitHolds;
    }

    return usage();
}
