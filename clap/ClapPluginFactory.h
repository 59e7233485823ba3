#pragma once

#include "clap/ClapAbi.h"

/**
    The factory of the library: one plug-in, KW-7. A create call with any other id, or from a
    host of an incompatible protocol version, is refused.
*/
class ClapPluginFactory
{
public:
    static constexpr const char* pluginId = "com.tallowmere-audio.kw-7";

    static const clap::PluginFactory* get() noexcept;
    static const clap::PluginDescriptor& descriptor() noexcept;
};
