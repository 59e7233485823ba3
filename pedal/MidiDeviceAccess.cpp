/*
 * Returns the installed devices when a pointer is set, otherwise one framework instance created at
 * first use.
 */
#include "pedal/MidiDeviceAccess.h"

#include "pedal/JuceMidiDeviceAccess.h"

MidiDeviceAccess& MidiDeviceAccess::forProcess()
{
    if (auto* devices = installed.load())
        return *devices;

    static JuceMidiDeviceAccess frameworkDevices;
    return frameworkDevices;
}

void MidiDeviceAccess::setForProcess (MidiDeviceAccess* devices) noexcept
{
    installed.store (devices);
}
