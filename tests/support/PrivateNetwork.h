#pragma once

#include <juce_core/juce_core.h>

#include <net/if.h>

#include <cstdlib>

/** True inside the private network namespace that CTest makes for Link tests (see
    cmake/Tests.cmake): the flag is set and loopback is the only interface, both in the
    kernel's list for this process and in the sysfs view (which shows the namespace of whoever
    mounted it). Link announces itself on every interface, so tests that switch it on run only
    here. */
inline bool insidePrivateNetworkNamespace()
{
    const char* flag = std::getenv ("KW7_PRIVATE_NETNS");
    if (flag == nullptr || juce::String (flag) != "1")
        return false;

    juce::StringArray kernelNames;
    if (auto* names = if_nameindex())
    {
        for (auto* n = names; n->if_index != 0; ++n)
            kernelNames.add (n->if_name);
        if_freenameindex (names);
    }
    juce::StringArray sysfsNames;
    for (const auto& entry : juce::File ("/sys/class/net").findChildFiles (juce::File::findFilesAndDirectories, false))
        sysfsNames.add (entry.getFileName());

    return kernelNames == juce::StringArray { "lo" } && sysfsNames == juce::StringArray { "lo" };
}
