// The pedal and the Link switch: its session mode switches Link, the end of the master loop
// puts the switch back 1.5 s later, and a session the user had on stays on. These switch Link
// on, so they run only in the private network namespace that CTest makes (see
// cmake/Tests.cmake); anywhere else they skip.
#include <gtest/gtest.h>

#include "PedalRig.h"
#include "kit/GlobalPluginSettings.h"
#include "engine/SessionModeManager.h"
#include "support/PrivateNetwork.h"
#include "support/TestHelpers.h"

#include <optional>

namespace
{
const FakeMidiDeviceAccess::Bytes modeOne { 0xF0, 0x1E, 0x08, 0x01, 0xF7 };
const FakeMidiDeviceAccess::Bytes modeZero { 0xF0, 0x1E, 0x08, 0x00, 0xF7 };
} // namespace

class PedalLinkNetns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! insidePrivateNetworkNamespace())
            GTEST_SKIP() << "switches Link on: runs only in a private network namespace (ctest runs it through unshare)";

        Looper::getSettingsFile().deleteFile();
        settings.emplace();
        (*settings)->initialise (Looper::getSettingsFile(), 5);
        (*settings)->addProperties ({ { LinkInterface::linkEnabledSetting, false } });
    }

    void TearDown() override
    {
        rig.reset();
        settings.reset();
    }

    /** The user's saved Link switch, then one looper numbered 2 shown in slot 5 of a pedal. */
    void start (bool linkSaved)
    {
        (*settings)->setProperty (LinkInterface::linkEnabledSetting, linkSaved);
        rig.emplace();
        rig->addLooper (2);
        pedal = rig->plugAndFind();
        rig->showLoopState (pedal, 5, 2);
        rig->fake.clearSent();
    }

    LinkInterface& link() { return *rig->loopers[0]->looper.link; }

    /** A master loop recorded on looper 2 and played: the master loop is done. */
    void finishMasterLoop()
    {
        rig->output->actionCompleted (ActionID::RecordMaster, 2);
        rig->output->actionCompleted (ActionID::Play, 2);
        ASSERT_EQ (rig->sent (pedal).joinIntoString (" | ").fromLastOccurrenceOf (" | ", false, false), "F0 1E 0C 00 F7");
    }

    std::optional<juce::SharedResourcePointer<kit::GlobalPluginSettings>> settings;
    std::optional<PedalRig> rig;
    FakeMidiDeviceAccess::Pedal pedal;
};

TEST_F (PedalLinkNetns, modeOneSwitchesLinkOnAndForgetsTheMasterModeZeroSwitchesItBack)
{
    start (false);
    EXPECT_FALSE (link().linkEnabledToRestore.load());
    rig->output->actionCompleted (ActionID::RecordMaster, 2);
    ASSERT_EQ (rig->output->getMasterLooperNumber(), 2);

    rig->send (pedal, modeOne);
    EXPECT_TRUE (link().isLinkEnabled());
    EXPECT_FALSE (link().linkEnabledToRestore.load());
    EXPECT_EQ (rig->output->getMasterLooperNumber(), -1);
    EXPECT_EQ (rig->controller (0).getSessionModeManager().sessionMode.load(), 1);

    // 1 again while Link is on leaves the master alone.
    rig->output->actionCompleted (ActionID::RecordMaster, 2);
    rig->send (pedal, modeOne);
    EXPECT_EQ (rig->output->getMasterLooperNumber(), 2);

    rig->send (pedal, modeZero);
    EXPECT_FALSE (link().isLinkEnabled());
    EXPECT_EQ (rig->controller (0).getSessionModeManager().sessionMode.load(), 0);
}

TEST_F (PedalLinkNetns, aSessionTheUserHadOnSurvivesThePedalsModeChanges)
{
    start (true);
    ASSERT_TRUE (link().isLinkEnabled());
    EXPECT_TRUE (link().linkEnabledToRestore.load()) << "the restore flag starts from the saved setting";

    rig->send (pedal, modeOne);
    rig->send (pedal, modeZero);
    EXPECT_TRUE (link().isLinkEnabled());

    // The master loop's end has nothing to restore either.
    rig->send (pedal, modeOne);
    finishMasterLoop();
    const auto later = juce::Time::getMillisecondCounter() + HardwareOutput::linkRestoreDelayMs + 300;
    ASSERT_TRUE (waitUntil ([&] { return juce::Time::getMillisecondCounter() > later; }, 5000));
    EXPECT_TRUE (link().isLinkEnabled());
}

TEST_F (PedalLinkNetns, theMasterLoopsEndPutsTheLinkSwitchBackAfterOnePointFiveSeconds)
{
    start (false);
    rig->send (pedal, modeOne);
    ASSERT_TRUE (link().isLinkEnabled());

    const auto doneAt = juce::Time::getMillisecondCounter();
    finishMasterLoop();
    EXPECT_TRUE (link().isLinkEnabled());
    ASSERT_TRUE (waitUntil ([&] { return ! link().isLinkEnabled(); }, 5000));
    // Never early, however busy the message thread was when the delay started.
    EXPECT_GE (juce::Time::getMillisecondCounter() - doneAt, (juce::uint32) HardwareOutput::linkRestoreDelayMs);
}

TEST_F (PedalLinkNetns, theDelayedRestoreNeverOutlivesThePedalOutput)
{
    start (false);
    rig->send (pedal, modeOne);
    finishMasterLoop();

    // The plug-in is removed within the 1.5 s: every looper and pedal object goes, while the
    // process (and here its Link session) lives on.
    juce::SharedResourcePointer<LinkInterface> stillHere;
    rig.reset();
    ASSERT_TRUE (stillHere->isLinkEnabled());

    bool passed = false;
    juce::Timer::callAfterDelay (HardwareOutput::linkRestoreDelayMs + 300, [&] { passed = true; });
    ASSERT_TRUE (waitUntil ([&] { return passed; }, 5000));
    EXPECT_TRUE (stillHere->isLinkEnabled()) << "the restore of a destroyed pedal output did not run";
}
