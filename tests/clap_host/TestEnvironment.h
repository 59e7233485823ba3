#pragma once

#include <string>

/** What the test host was started with. */
struct TestEnvironment
{
    static inline std::string pluginPath;
};
