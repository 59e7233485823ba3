// The top bar's Save button opens the export dialog: a real top-level window on the test display.
#include <gtest/gtest.h>

#include "processor/Looper.h"
#include "support/TestHelpers.h"
#include "ui/PluginEditor.h"

/** In TopBarSaveDialogX11.cpp, which alone sees the X headers. */
void makeWindowManagerAtoms();

TEST (TopBar, saveOpensTheExportDialogOfThisLooper)
{
    makeWindowManagerAtoms();
    Looper looper;
    std::unique_ptr<PluginEditor> editor (dynamic_cast<PluginEditor*> (looper.createEditor()));
    ASSERT_NE (editor, nullptr);
    auto* exporter = editor->getTopBar().getExporter();
    ASSERT_NE (exporter, nullptr);
    EXPECT_EQ (exporter->exportChooser, nullptr);

    editor->getTopBar().getSaveButton().triggerClick();
    ASSERT_TRUE (waitUntil ([&] { return exporter->exportChooser != nullptr; }));
    bool found = false;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w != nullptr && w->getName() == "Export Loop" && w->isOnDesktop())
            found = true;
    EXPECT_TRUE (found) << "no \"Export Loop\" window";

    exporter->exportChooser.reset(); // closes the dialog unanswered
    pumpMessages (50);
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        EXPECT_NE (juce::TopLevelWindow::getTopLevelWindow (i)->getName(), "Export Loop");
}
