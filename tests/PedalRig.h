#pragma once

#include <gtest/gtest.h>

#include "pedal/HardwareConnector.h"
#include "pedal/HardwareInput.h"
#include "pedal/HardwareOutput.h"
#include "processor/LooperNumberController.h"
#include "support/FakeMidiDeviceAccess.h"
#include "support/LooperRig.h"

#include <memory>
#include <vector>

/** A list of lines, for comparisons with StringArrays. */
inline juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray a;
    for (const auto& s : items)
        a.add (s);
    return a;
}

/**
    The process's pedal objects on fake MIDI devices, with real loopers. The connector's and the
    input's timers are called directly (tick, drain) instead of waiting for them.
*/
struct PedalRig
{
    using Bytes = FakeMidiDeviceAccess::Bytes;
    using Pedal = FakeMidiDeviceAccess::Pedal;

    ~PedalRig()
    {
        // The loopers leave first, then the shared objects, then the devices.
        loopers.clear();
    }

    /** A looper with that "looper_num" ("looq_quantize" FREE unless the test changes it). */
    LooperRig& addLooper (int number)
    {
        loopers.push_back (std::make_unique<LooperRig>());
        auto& rig = *loopers.back();
        rig.setChoice ("looq_quantize", 0);
        rig.setChoice (LooperNumberController::paramID, number);
        return rig;
    }

    LooperController& controller (size_t i) { return *loopers[i]->looper.controller; }

    /** Delivers everything on its way to every looper's controller. */
    void settle()
    {
        for (int round = 0; round < 3; ++round)
            for (auto& rig : loopers)
            {
                rig->drain();
                rig->transport().dispatchPendingMessages();
                rig->looper.fadeManager.dispatchPendingMessages();
                rig->history().undoRedo.dispatchPendingMessages();
            }
    }

    /** One block on every looper, then settle. */
    void blocks (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            for (auto& rig : loopers)
                rig->process();
        settle();
    }

    /** Brings looper i to a state through the user interface's requests (quantise FREE). */
    void bringTo (size_t i, LooperState state)
    {
        auto& c = controller (i);
        auto request = [&] (ActionID id) {
            c.performAction (id, ActionSource::GUIAction);
            settle();
        };
        if (state == LooperState::Cleared)
            return;
        request (ActionID::Record);
        blocks (state == LooperState::Recording ? 1 : 8);
        if (state == LooperState::Recording)
            return;
        request (ActionID::Play);
        blocks (1);
        if (state == LooperState::Stopped)
            request (ActionID::Stop);
        if (state == LooperState::Overdubbing)
        {
            request (ActionID::Overdub);
            blocks (1);
        }
    }

    /** A pedal plugged in and found at the next rescan. */
    Pedal plugAndFind (const juce::String& name = "Kettlewisp Pedal")
    {
        auto pedal = fake.plugPedal (name);
        tick();
        return pedal;
    }

    void tick() { connector->timerCallback(); }
    void drain() { input->timerCallback(); }

    /** Delivers the message as the MIDI thread would (here on the test's thread), then drains. */
    void send (const Pedal& pedal, const Bytes& bytes)
    {
        fake.deliverNow (pedal.input, bytes);
        drain();
    }

    /** REQUEST_STATE: slot, selector, looper number, sub-selector. */
    void requestSlot (const Pedal& pedal, int slot, int selector, int number, int subSelector)
    {
        send (pedal, { 0xF0, 0x1E, 0x0B, (uint8_t) slot, (uint8_t) selector, (uint8_t) number, (uint8_t) subSelector, 0xF7 });
    }

    void showLoopState (const Pedal& p, int slot, int number) { requestSlot (p, slot, 1, number, 0); }
    void showMute (const Pedal& p, int slot, int number) { requestSlot (p, slot, 1, number, 8); }
    void showSolo (const Pedal& p, int slot, int number) { requestSlot (p, slot, 15, number, 0); }

    /** ACTION_COMMAND: looper number, command, ignore flag, extra byte. */
    void command (const Pedal& pedal, int number, int code, int extra = 0, int ignore = 0)
    {
        send (pedal, { 0xF0, 0x1E, 0x01, (uint8_t) number, (uint8_t) code, (uint8_t) ignore, (uint8_t) extra, 0x00, 0xF7 });
    }

    /** What the pedal's output received, as hex lines. */
    juce::StringArray sent (const Pedal& pedal) const
    {
        juce::StringArray lines;
        for (const auto& m : fake.sentTo (pedal.output))
            lines.add (FakeMidiDeviceAccess::hex (m));
        return lines;
    }

    FakeMidiDeviceAccess fake;
    juce::SharedResourcePointer<HardwareInput> input;
    juce::SharedResourcePointer<HardwareConnector> connector;
    juce::SharedResourcePointer<HardwareOutput> output;
    std::vector<std::unique_ptr<LooperRig>> loopers;
};
