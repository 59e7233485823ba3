/*
 * Builds a processor description from the logical core count and, on x86, the CPUID brand string.
 */
#include "processor/CpuDescription.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <cpuid.h>
#endif

juce::String getCpuBrandString()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int regs[4] {};
    __cpuid (0x80000000u, regs[0], regs[1], regs[2], regs[3]);
    if (regs[0] <= 0x80000003u)
        return {};

    // Three leaves of 16 bytes each give 48 characters; the 49th stays zero as the terminator.
    char brand[49] {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        __cpuid (0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
        std::memcpy (brand + leaf * 16, regs, sizeof (regs));
    }
    return juce::String (brand).trim();
#else
    return {};
#endif
}

juce::String getCpuDescription()
{
    return juce::String (juce::SystemStats::getNumCpus()) + " Core, " + getCpuBrandString();
}
