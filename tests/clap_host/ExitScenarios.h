#pragma once

#include <string>

/**
    How a host may leave with the plug-in still in use, each run in a process of its own (the
    test host started again with "--exit-scenario <name> <plug-in path>"):

    - "instance-alive": the process exits while an instance is alive and the library loaded;
    - "destroyed-late": the process exits, and an exit handler the host registered before it
      loaded the library destroys the instance and deinitialises the entry afterwards, when the
      library's own static objects are gone already;
    - "segv-while-loaded", "abort-while-loaded": the host installs its crash reporter for SIGSEGV
      and SIGABRT, loads the plug-in, and then faults or aborts with the instance alive. The
      reporter exits with 40 + the signal it received.

    Returns the process's exit code; a clean exit is 0.
*/
int runExitScenario (const std::string& name, const std::string& pluginPath);
