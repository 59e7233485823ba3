#include "ExitScenarios.h"

#include "EventList.h"
#include "HostedPlugin.h"

#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <signal.h>
#include <unistd.h>

namespace
{
constexpr const char* kw7Id = "com.tallowmere-audio.kw-7";

const clap::PluginEntry* entry = nullptr;
HostedPlugin* plugin = nullptr;

void destroyLate()
{
    delete plugin;
    plugin = nullptr;
    entry->deinit();
}

// The host's own crash reporter: leaves with a code that says which signal reached it.
extern "C" void hostCrashReporter (int signal, siginfo_t* info, void*)
{
    _exit (info != nullptr && info->si_signo == signal ? 40 + signal : 99);
}
} // namespace

int runExitScenario (const std::string& name, const std::string& pluginPath)
{
    const bool crashes = name == "segv-while-loaded" || name == "abort-while-loaded";

    if (name != "instance-alive" && name != "destroyed-late" && ! crashes)
    {
        std::cerr << "no exit scenario " << name << "\n";
        return 2;
    }

    // Registered before the library is loaded, so it runs after the library's own exit work.
    if (name == "destroyed-late")
        std::atexit (destroyLate);

    if (crashes)
    {
        struct sigaction reporter {};
        reporter.sa_sigaction = hostCrashReporter;
        reporter.sa_flags = SA_SIGINFO;
        sigemptyset (&reporter.sa_mask);
        sigaction (SIGSEGV, &reporter, nullptr);
        sigaction (SIGABRT, &reporter, nullptr);
    }

    auto* handle = dlopen (pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    entry = handle != nullptr ? static_cast<const clap::PluginEntry*> (dlsym (handle, "clap_entry")) : nullptr;

    if (entry == nullptr || ! entry->init (pluginPath.c_str()))
        return 3;

    const auto* factory = static_cast<const clap::PluginFactory*> (entry->getFactory (clap::pluginFactoryId));
    plugin = new HostedPlugin (*factory, kw7Id);

    if (plugin->get() == nullptr || ! plugin->init() || ! plugin->activate (48000.0, 256))
        return 4;

    HostedPlugin::Block block (256);
    EventList in, out;
    in.addParamValue (0, 0.0);
    plugin->onAudioThread ([&] { plugin->process (block, nullptr, in, out); });
    HostedPlugin::pumpAll (std::chrono::milliseconds (20));

    if (name == "segv-while-loaded")
    {
        // A real fault, as the host's (or any plug-in's) code would make it: a store to an
        // unmapped page (not to null, which the undefined-behaviour checker reports first).
        volatile int* volatile nowhere = reinterpret_cast<int*> (64);
        *nowhere = 1;
    }

    if (name == "abort-while-loaded")
        std::abort();

    // Leaves as a host's main would: with the instance alive and the library loaded.
    std::exit (0);
}
