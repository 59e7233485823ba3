/*
 * Holds one opened CLAP library for the test host. Copying is deleted, so a single owner releases
 * the handle. Callers check isLoaded before getEntry, which dereferences entry with no null check.
 */
#pragma once

#include "clap/ClapAbi.h"

#include <string>

/** A CLAP library opened with dlopen, its entry initialised; deinitialised and closed on destruction. */
class PluginLibrary
{
public:
    explicit PluginLibrary (const std::string& path);
    ~PluginLibrary();

    PluginLibrary (const PluginLibrary&) = delete;
    PluginLibrary& operator= (const PluginLibrary&) = delete;

    /* True only when an entry was found and the initialised flag is set. */
    bool isLoaded() const noexcept { return entry != nullptr && initialised; }
    const std::string& getError() const noexcept { return error; }
    const clap::PluginEntry& getEntry() const noexcept { return *entry; }
    const clap::PluginFactory* getFactory() const;

private:
    void* handle = nullptr;
    const clap::PluginEntry* entry = nullptr;
    bool initialised = false;
    std::string error;
};
