#include "pedal/HardwareConnector.h"

#include "pedal/PedalMessage.h"

namespace
{
bool holds (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
{
    for (const auto& d : devices)
        if (d.identifier == identifier)
            return true;
    return false;
}

template <typename Port>
bool isOpen (const std::vector<std::unique_ptr<Port>>& open, const juce::String& identifier)
{
    for (const auto& port : open)
        if (port->getIdentifier() == identifier)
            return true;
    return false;
}

} // namespace

HardwareConnector::HardwareConnector() : devices (MidiDeviceAccess::forProcess())
{
    // Nobody listens yet, so no input opens here and therefore no output either: the pedal's
    // ports open at the first tick.
    rescanPedalInputs();
    rescanPedalOutputs();
    startTimer (rescanIntervalMs);
}

HardwareConnector::~HardwareConnector()
{
    stopTimer();
    slotMaps.clear();
    pedalOutputs.clear(); // nothing is sent to the pedal when its ports close
    closePedalInputs();
    listeners.clear();
}

bool HardwareConnector::isPedalPort (const juce::String& deviceName) noexcept
{
    return deviceName.indexOf (pedalPortWord) >= 0;
}

void HardwareConnector::timerCallback()
{
    rescanPedalInputs();
    rescanPedalOutputs();
}

void HardwareConnector::addListener (Listener* listener)
{
    listeners.add (listener);
}

void HardwareConnector::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

int HardwareConnector::findPedalIndex (const MidiDeviceAccess::Input* input) const
{
    const juce::ScopedLock lock (inputsLock);
    for (size_t i = 0; i < pedalInputs.size(); ++i)
        if (pedalInputs[i].get() == input)
            return (int) i;
    return -1;
}

int HardwareConnector::findPedalIndexOfSerial (uint64_t serial) const noexcept
{
    for (size_t i = 0; i < pedalInputs.size(); ++i)
        if (pedalInputs[i]->getSerial() == serial)
            return (int) i;
    return -1;
}

PedalSlotMap* HardwareConnector::getSlotMap (int pedalIndex) noexcept
{
    if (pedalIndex < 0 || pedalIndex >= (int) slotMaps.size())
        return nullptr;
    return &slotMaps[(size_t) pedalIndex];
}

void HardwareConnector::removeInputAt (size_t index)
{
    std::unique_ptr<MidiDeviceAccess::Input> closing;
    {
        const juce::ScopedLock lock (inputsLock);
        closing = std::move (pedalInputs[index]);
        pedalInputs.erase (pedalInputs.begin() + (std::ptrdiff_t) index);
    }
    if (index < slotMaps.size())
        slotMaps.erase (slotMaps.begin() + (std::ptrdiff_t) index);

    // Outside the lock: closing waits for a delivery in progress, which may be waiting for it.
    closing.reset();
}

void HardwareConnector::closePedalInputs()
{
    while (! pedalInputs.empty())
        removeInputAt (pedalInputs.size() - 1);
    slotMaps.clear();
}

void HardwareConnector::rescanPedalInputs()
{
    auto available = devices.getAvailableInputs();

    // From the last to the first, so that the positions still to visit do not move.
    for (size_t i = pedalInputs.size(); i-- > 0;)
        if (! holds (available, pedalInputs[i]->getIdentifier()))
            removeInputAt (i);

    for (const auto& device : available)
    {
        // Devices already open (or listed twice) are skipped.
        if (! isPedalPort (device.name) || isOpen (pedalInputs, device.identifier))
            continue;

        std::unique_ptr<MidiDeviceAccess::Input> input;
        listeners.call ([&] (Listener& l) { l.createPedalInput (input, device.identifier); });
        if (input == nullptr)
            continue; // tried again at the next rescan

        // Listed before it starts, so that its first message already finds it.
        auto* started = input.get();
        {
            const juce::ScopedLock lock (inputsLock);
            pedalInputs.push_back (std::move (input));
        }
        slotMaps.emplace_back();
        started->start();
    }

    listeners.call ([] (Listener& l) { l.devicesRescanned(); });
}

void HardwareConnector::rescanPedalOutputs()
{
    if (pedalInputs.empty())
    {
        pedalOutputs.clear();
        listeners.call ([] (Listener& l) { l.pedalOutputChanged (nullptr); });
        return;
    }

    auto available = devices.getAvailableOutputs();

    for (size_t i = pedalOutputs.size(); i-- > 0;)
        if (! holds (available, pedalOutputs[i]->getIdentifier()))
            pedalOutputs.erase (pedalOutputs.begin() + (std::ptrdiff_t) i);

    for (const auto& device : available)
    {
        if (! isPedalPort (device.name) || isOpen (pedalOutputs, device.identifier))
            continue;

        auto output = devices.openOutput (device.identifier);
        if (output == nullptr)
            continue; // tried again at the next rescan

        auto* opened = output.get();
        pedalOutputs.push_back (std::move (output));
        opened->sendMessageNow (PedalMessage::hostHello());
        listeners.call ([opened] (Listener& l) { l.pedalOutputChanged (opened); });
    }
}
