#pragma once

#include <juce_core/juce_core.h>

/** The logical processor count and the processor's brand string: "8 Core, <brand>". */
juce::String getCpuDescription();

/** The brand string from the extended CPUID leaves, trimmed; empty where there is none. */
juce::String getCpuBrandString();
