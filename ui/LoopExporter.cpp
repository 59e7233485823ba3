/*
 * Runs one looper's export dialog. exportLoop opens an asynchronous save chooser filtered to the
 * loop file formats. Its callback hands the chosen file to exportChosen, which checks the name,
 * then the loop, then writes the file through the history. Any reason it returns is shown in a
 * warning box.
 */
#include "ui/LoopExporter.h"

#include "engine/LoopBufferHistory.h"
#include "engine/LoopFileFormats.h"

LoopExporter::LoopExporter (LoopBufferHistory& h) : history (h)
{
}

void LoopExporter::exportLoop()
{
    // The formats are registered before their wildcard is read for the chooser's filter.
    registerLoopFileFormats();
    exportChooser = std::make_shared<juce::FileChooser> ("Export Loop", juce::File(),
                                                         getLoopFileFormats().getWildcardForAllFormats(), true, false, nullptr);

    constexpr int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;
    // The chooser is a member: destroying the exporter destroys it, and its callback with it.
    exportChooser->launchAsync (flags, [this] (const juce::FileChooser& chooser) {
        // An empty result means the loop was written or the dialog was cancelled, and nothing is
        // shown.
        const auto problem = exportChosen (chooser.getResult());
        if (problem.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Loop", problem);
    });
}

juce::String LoopExporter::exportChosen (const juce::File& file)
{
    if (file == juce::File())
        return {}; // cancelled

    // The name is checked before the loop, so a wrong extension is reported even when there is no
    // loop to export.
    if (findLoopFileFormat (file) == nullptr)
        return "Nothing was written: \"" + file.getFileName() + "\" is not a WAV or AIFF file name (" + getLoopFileFormats().getWildcardForAllFormats() + ").";
    if (history.isEmpty())
        return "Nothing was written: there is no loop to export.";
    // Only a write refused by the history reaches this message; the earlier checks have already
    // ruled out a bad name and an empty loop.
    if (! history.writeLoopFile (file, nullptr))
        return "The loop could not be written to " + file.getFullPathName() + ".";
    return {};
}
