/*
 * Provides the library's single plug-in through one static factory table whose three callbacks
 * report a count of one, return the descriptor for index zero, and build an instance. The
 * descriptor and factory live for the whole program, so the pointers handed out never dangle.
 */
#include "clap/ClapPluginFactory.h"

#include "clap/ClapPlugin.h"

#include <cstring>

namespace
{
// The feature list ends with a null entry, which marks where it stops.
const char* const features[] { "audio-effect", nullptr };

const clap::PluginDescriptor kw7Descriptor {
    clap::protocolVersion,
    ClapPluginFactory::pluginId,
    "KW-7",
    "Tallowmere Audio",
    "", // url
    "", // manual url
    "", // support url
    "1.0.1",
    "KW-7",
    features,
};

const clap::PluginFactory factory {
    [] (const clap::PluginFactory*) -> std::uint32_t { return 1; },
    [] (const clap::PluginFactory*, std::uint32_t index) -> const clap::PluginDescriptor*
    { return index == 0 ? &kw7Descriptor : nullptr; },
    [] (const clap::PluginFactory*, const clap::Host* host, const char* id) -> const clap::Plugin*
    {
        // Each failed check returns null, so the host sees the create as refused and gets no
        // instance.
        if (host == nullptr || id == nullptr || std::strcmp (id, ClapPluginFactory::pluginId) != 0
            || ! clap::isCompatible (host->clapVersion) || host->getExtension == nullptr
            || host->requestCallback == nullptr)
            return nullptr;

        return ClapPlugin::create (*host, kw7Descriptor);
    },
};
} // namespace

const clap::PluginFactory* ClapPluginFactory::get() noexcept
{
    return &factory;
}

const clap::PluginDescriptor& ClapPluginFactory::descriptor() noexcept
{
    return kw7Descriptor;
}
