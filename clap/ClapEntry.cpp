// The library's only exported symbol (see exports.map): the CLAP entry point.

#include "clap/ClapPluginFactory.h"

#include <cstring>

namespace
{
bool initialise (const char* pluginPath)
{
    // Nothing to do yet: the framework starts with the first plug-in instance and stops with
    // the last one, on the host's main thread.
    return pluginPath != nullptr;
}

void deinitialise()
{
}

const void* getFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, clap::pluginFactoryId) == 0)
        return ClapPluginFactory::get();

    return nullptr;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const clap::PluginEntry clap_entry {
    clap::protocolVersion,
    initialise,
    deinitialise,
    getFactory,
};
