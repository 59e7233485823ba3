#pragma once

#include <atomic>

namespace kit
{
/**
    Remembers whether a processor was created by the CLAP wrapper.

    The wrapper raises a process-wide flag only while it calls the factory; each processor
    copies the flag when it is constructed, so later answers (wrapper-type text, diagnostics)
    need no help from the wrapper.
*/
class ClapProperties
{
public:
    ClapProperties() noexcept : builtAsClap (creatingForClap().load()) {}
    virtual ~ClapProperties() = default;

    /** Called by the CLAP wrapper around its call to the factory (message thread). */
    static void setCreatingForClap (bool creating) noexcept { creatingForClap().store (creating); }

    bool isBuiltAsClap() const noexcept { return builtAsClap; }

private:
    static std::atomic<bool>& creatingForClap() noexcept
    {
        static std::atomic<bool> flag { false };
        return flag;
    }

    const bool builtAsClap;
};
} // namespace kit
