#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "pedal/HardwareConnector.h"
#include "processor/LinkInterface.h"

#include <memory>

/**
    The pedal indicator at the left of the top bar: a grey pedal icon while no pedal is
    connected, a green one while one is (an open pedal input and an open pedal output). It
    looks at every rescan of the process's pedal connector, so it follows a plugged or
    unplugged pedal within the connector's poll interval, and repaints only when its icon
    changes: an idle editor is not redrawn at every poll. Display only. Message thread.
*/
class HardwareConnectionComponent : public juce::Component,
                                    public juce::SettableTooltipClient,
                                    public HardwareConnector::Listener
{
public:
    static constexpr juce::uint32 greyColour = 0xffa4a4a4;
    static constexpr juce::uint32 greenColour = 0xff90ee90;

    HardwareConnectionComponent();
    ~HardwareConnectionComponent() override;

    void paint (juce::Graphics& g) override;

    void devicesRescanned() override;
    void pedalOutputChanged (MidiDeviceAccess::Output*) override { devicesRescanned(); }

    /** Both a pedal input and a pedal output are open. */
    bool isPedalConnected() const noexcept;

    /** The icon the next paint draws. */
    const juce::Drawable* getShownIcon() const noexcept;
    const juce::Drawable* getConnectedIcon() const noexcept { return connectedIcon.get(); }
    const juce::Drawable* getDisconnectedIcon() const noexcept { return disconnectedIcon.get(); }

    /** How many repaints the connector's calls have asked for. */
    int getRepaintsAsked() const noexcept { return repaintsAsked; }

private:
    std::unique_ptr<juce::Drawable> disconnectedIcon;
    std::unique_ptr<juce::Drawable> connectedIcon;
    juce::SharedResourcePointer<HardwareConnector> connector;
    bool shownConnected = false;
    int repaintsAsked = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HardwareConnectionComponent)
};

/**
    The Link indicator beside the pedal indicator: nothing while Link is switched off, the
    "alone" icon while Link is on without peers, the "connected" icon while at least one peer
    is in the session. Display only. Link's peer-count calls arrive on a Link thread and only
    post a repaint to the message thread; switching Link on or off (the Link interface's
    signal, on the message thread) repaints at once, since the peer count need not change.
*/
class LinkConnectionComponent : public juce::Component,
                                public juce::SettableTooltipClient,
                                public LinkInterface::Listener
{
public:
    LinkConnectionComponent();
    ~LinkConnectionComponent() override;

    void paint (juce::Graphics& g) override;

    void linkStateChanged() override;

    /** The icon the next paint draws; null while Link is off. */
    const juce::Drawable* getShownIcon() const noexcept;
    const juce::Drawable* getPeerIcon() const noexcept { return peerIcon.get(); }
    const juce::Drawable* getNoPeerIcon() const noexcept { return noPeerIcon.get(); }

    /** Repaints posted from Link threads so far (for tests). */
    int getPostedRepaints() const noexcept { return postedRepaints.load(); }

private:
    std::unique_ptr<juce::Drawable> noPeerIcon;
    std::unique_ptr<juce::Drawable> peerIcon;
    juce::SharedResourcePointer<LinkInterface> link;
    juce::Component::SafePointer<LinkConnectionComponent> safeThis;
    std::atomic<int> postedRepaints { 0 };
    kit::ScopedCallback linkSwitched;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkConnectionComponent)
};
