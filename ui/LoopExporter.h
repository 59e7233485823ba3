#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class LoopBufferHistory;

/**
    The "Export Loop" dialog of one looper: asks for a file name and writes the loop there as a
    WAV (32-bit float) or AIFF (24-bit) file, chosen by the name's extension. The dialog lives on
    the user-interface side because the loop engine knows no windows; the file itself is written
    by the loop history.
*/
class LoopExporter
{
public:
    explicit LoopExporter (LoopBufferHistory& history);

    /** Opens the save dialog asynchronously; on completion (message thread) exportChosen runs. */
    void exportLoop();

    /** Writes the loop to the chosen file. Returns an empty text when the loop was written or the
        dialog was cancelled (empty path), else the reason nothing was written. */
    juce::String exportChosen (const juce::File& file);

    /** The last dialog, kept so that it outlives the call that opened it. */
    std::shared_ptr<juce::FileChooser> exportChooser;

private:
    LoopBufferHistory& history;

    JUCE_DECLARE_NON_COPYABLE (LoopExporter)
};
