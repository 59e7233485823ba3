// Replays every stored fuzzing input (the seed corpus and the regression cases, each an input
// that once crashed or hung a target) through its target, and writes the seed corpus anew on
// request: kw7_fuzz_replay --write-seeds <folder>.
#include "fuzz/FuzzTargets.h"

#include "kit/PluginLogger.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifndef KW7_FUZZ_CORPUS_DIR
 #error "KW7_FUZZ_CORPUS_DIR names the stored inputs"
#endif

namespace
{
// One stored input: the name of the target that runs it and the file's full path.
struct StoredInput
{
    std::string target;
    std::string path;
};

// Collects each target's seeds from its folder and its regressions from a subfolder, without
// recursing further. Sorting by path keeps test order and names the same from run to run.
std::vector<StoredInput> storedInputs()
{
    std::vector<StoredInput> inputs;
    const juce::File corpus (KW7_FUZZ_CORPUS_DIR);

    for (auto& t : fuzz::allTargets())
        for (const char* kind : { "", "regressions" })
        {
            // An empty kind leaves the target's own folder.
            const auto dir = corpus.getChildFile (t.name).getChildFile (kind);
            for (auto& f : dir.findChildFiles (juce::File::findFiles, false))
                inputs.push_back ({ t.name, f.getFullPathName().toStdString() });
        }

    std::sort (inputs.begin(), inputs.end(), [] (auto& a, auto& b) { return a.path < b.path; });
    return inputs;
}

class StoredFuzzInput : public ::testing::TestWithParam<StoredInput>
{
};

TEST_P (StoredFuzzInput, isHandledWithoutACrashOrANonFiniteSample)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (GetParam().path).loadFileAsData (bytes));
    const auto run = fuzz::findTarget (GetParam().target);
    ASSERT_NE (run, nullptr);
    // A target aborts the process on failure, such as a non-finite sample, so returning here is
    // the pass.
    run (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
}

// Test names join the target and file names, with every character other than a letter or digit
// turned into an underscore.
INSTANTIATE_TEST_SUITE_P (Corpus, StoredFuzzInput, ::testing::ValuesIn (storedInputs()),
                          [] (const auto& info)
                          {
                              auto name = info.param.target + "_" + juce::File (info.param.path).getFileName().toStdString();
                              for (auto& c : name)
                                  if (! std::isalnum ((unsigned char) c))
                                      c = '_';
                              return name;
                          });

// Counts only files directly in the target's folder, so regressions alone do not satisfy it.
TEST (FuzzCorpus, everyTargetHasSeeds)
{
    const juce::File corpus (KW7_FUZZ_CORPUS_DIR);
    for (auto& t : fuzz::allTargets())
        EXPECT_FALSE (corpus.getChildFile (t.name).findChildFiles (juce::File::findFiles, false).isEmpty()) << t.name;
}
} // namespace

int main (int argc, char** argv)
{
    // Unique by process id and a fresh UUID. Used as XDG_CONFIG_HOME so that files the targets
    // write land there and are deleted at the end.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("kw7-fuzz-replay-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
    folder.createDirectory();
    setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    // An alert handler that does nothing, so a crash alert during replay only runs an empty
    // callback.
    kit::PluginLogger::setCrashAlert ([] (const juce::File&) {});

    int result = 0;
    {
        // JUCE stays initialised through both branches and through fuzz::shutdown, which deletes
        // the shared instances while JUCE still runs.
        juce::ScopedJuceInitialiser_GUI juce;
        if (argc == 3 && std::strcmp (argv[1], "--write-seeds") == 0)
        {
            fuzz::writeSeedCorpus (argv[2]);
        }
        else
        {
            ::testing::InitGoogleTest (&argc, argv);
            result = RUN_ALL_TESTS();
        }
        fuzz::shutdown();
    }
    folder.deleteRecursively();
    return result;
}
