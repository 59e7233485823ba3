// The CLAP test host: loads the KW-7.clap named on the command line and drives it.
//   kw7_clap_host <path to KW-7.clap> [gtest options]

#include "ExitScenarios.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc == 4 && std::string (argv[1]) == "--exit-scenario")
        return runExitScenario (argv[2], argv[3]);

    testing::InitGoogleTest (&argc, argv);

    if (argc < 2)
    {
        std::cerr << "usage: kw7_clap_host <path to KW-7.clap> [gtest options]\n";
        return 2;
    }

    TestEnvironment::pluginPath = std::filesystem::absolute (argv[1]).string();

    // Like any desktop host, keep the system's OpenGL library loaded for the whole run. The
    // plug-in links it; if it came and went with each load of the plug-in, the allocations it
    // makes for itself when loaded would be lost with it every time.
    for (const char* library : { "libGL.so.1", "libGLX_mesa.so.0" })
        dlopen (library, RTLD_NOW | RTLD_GLOBAL);

    // The plug-in keeps its settings, logs and loop files under the user's configuration
    // folder: give it a fresh one.
    char folder[] = "/tmp/kw7_clap_host_XXXXXX";

    if (mkdtemp (folder) == nullptr)
    {
        std::cerr << "cannot make a temporary folder\n";
        return 2;
    }

    setenv ("XDG_CONFIG_HOME", folder, 1);
    const auto result = RUN_ALL_TESTS();
    std::filesystem::remove_all (folder);
    return result;
}
