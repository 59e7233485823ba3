/*
 * Loads a plug-in's shared library with dlopen, finds its clap_entry and initialises it, recording
 * in error why any step failed. The destructor undoes this in reverse order: deinit only if init
 * succeeded, then dlclose. getFactory needs the entry to have been found.
 */
#include "PluginLibrary.h"

#include <cstdlib>
#include <dlfcn.h>

PluginLibrary::PluginLibrary (const std::string& path)
{
    // KW7_CLAP_HOST_NODELETE keeps the library mapped after dlclose, so that a leak report can
    // still name the plug-in's functions.
    const auto keep = std::getenv ("KW7_CLAP_HOST_NODELETE") != nullptr ? RTLD_NODELETE : 0;
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL | keep);

    if (handle == nullptr)
    {
        error = dlerror();
        return;
    }

    entry = static_cast<const clap::PluginEntry*> (dlsym (handle, "clap_entry"));

    if (entry == nullptr)
    {
        error = "no clap_entry";
        return;
    }

    initialised = entry->init (path.c_str());

    if (! initialised)
        error = "clap_entry.init failed";
}

PluginLibrary::~PluginLibrary()
{
    // Without a successful init, deinit is never called.
    if (initialised)
        entry->deinit();

    if (handle != nullptr)
        dlclose (handle);
}

const clap::PluginFactory* PluginLibrary::getFactory() const
{
    return static_cast<const clap::PluginFactory*> (entry->getFactory (clap::pluginFactoryId));
}
