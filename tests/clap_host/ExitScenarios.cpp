#include "ExitScenarios.h"

#include "EventList.h"
#include "HostedPlugin.h"

#include <cstdlib>
#include <dlfcn.h>
#include <iostream>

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
} // namespace

int runExitScenario (const std::string& name, const std::string& pluginPath)
{
    if (name != "instance-alive" && name != "destroyed-late")
    {
        std::cerr << "no exit scenario " << name << "\n";
        return 2;
    }

    // Registered before the library is loaded, so it runs after the library's own exit work.
    if (name == "destroyed-late")
        std::atexit (destroyLate);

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

    // Leaves as a host's main would: with the instance alive and the library loaded.
    std::exit (0);
}
