// Runs every benchmark and prints, after the usual table, each measured thing's time as a
// ratio of its baseline. Benchmarks are named "<group>/<variant>/<args>"; a variant whose name
// starts with "baseline" is the yardstick for the other variants of its group with the same args.
#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace
{
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto name = run.benchmark_name();
            const auto first = name.find ('/');
            const auto second = first == std::string::npos ? std::string::npos : name.find ('/', first + 1);
            if (second == std::string::npos)
                continue;
            const auto group = name.substr (0, first);
            const auto variant = name.substr (first + 1, second - first - 1);
            const auto args = name.substr (second + 1);
            times[group + "/" + args][variant] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto& [key, variants] : times)
        {
            const auto base = std::find_if (variants.begin(), variants.end(), [] (const auto& v) { return v.first.rfind ("baseline", 0) == 0; });
            if (base == variants.end() || base->second <= 0.0)
                continue;
            for (const auto& [variant, time] : variants)
            {
                if (variant == base->first)
                    continue;
                if (! header)
                {
                    std::printf ("\nRatios against the baseline run beside them (lower is faster):\n");
                    header = true;
                }
                std::printf ("  %-40s %-28s %8.3f x %s\n", key.c_str(), variant.c_str(), time / base->second, base->first.c_str());
            }
        }
        std::fflush (stdout);
    }

private:
    std::map<std::string, std::map<std::string, double>> times;
};

/** Takes the engine's log lines, which would otherwise go to the console between the tables. */
struct QuietLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // The loopers measured write their logs and settings into a folder of this run's own.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("kw7-bench-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
    folder.createDirectory();
    setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);

    RatioReporter reporter;
    {
        // The framework lives for the whole run and shuts down here, before the program's
        // static destructors: a benchmark that kept it alive in a static shut it down after
        // the statics it needs were gone.
        const juce::ScopedJuceInitialiser_GUI juce;
        QuietLogger quiet;
        juce::Logger::setCurrentLogger (&quiet);
        benchmark::RunSpecifiedBenchmarks (&reporter);
        juce::Logger::setCurrentLogger (nullptr);
    }
    benchmark::Shutdown();
    folder.deleteRecursively();
    return 0;
}
