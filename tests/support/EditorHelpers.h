#pragma once

#include <gtest/gtest.h>

#include "processor/Looper.h"
#include "support/CapturingLogger.h"
#include "support/TestHelpers.h"
#include "ui/PluginEditor.h"

#include <memory>

/** The looper's editor, as a host opens it. */
inline std::unique_ptr<PluginEditor> openEditor (Looper& looper)
{
    auto* editor = dynamic_cast<PluginEditor*> (looper.createEditor());
    EXPECT_NE (editor, nullptr);
    return std::unique_ptr<PluginEditor> (editor);
}

/** Clicks through the framework, as a mouse click would, and lets the click arrive with what
    it posts in turn. */
inline void click (juce::Button& b)
{
    b.triggerClick();
    ASSERT_TRUE (deliverPostedMessages());
}

/** Whether the log shows that the editor asked for this action. */
inline bool requested (const CapturingLogger& log, ActionID id)
{
    return log.countOf (juce::String ("ActionID ") + toString (id) + " from source GUIAction requested...") > 0;
}
