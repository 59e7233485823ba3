#pragma once

/** Whether the framework could open the graphical display its windows need. Message thread. */
struct DisplayCheck
{
    static bool canOpenDisplay();
};
