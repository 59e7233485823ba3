#pragma once

#include <string>

/**
    A plug-in state as the standalone program keeps it in its settings file: the framework's
    binary XML (a magic number, the text's length, the text and its terminating zero) written
    in the framework's own base-64 text ("<byte count>." then six bits per character, least
    significant bits first, from the alphabet ".A-Za-z0-9+"). The test starts the program with
    settings of its choosing this way, without clicking through the settings panel.
*/
std::string encodeSavedState (const std::string& xml);
