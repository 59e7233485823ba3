#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/LoopNotice.h"

/**
    A strip across the waveform that tells the musician, in plain words and by file name, about
    a saved loop that was not restored or not saved (the processor's `LoopNotice`). Visible only
    while there is something to tell. A click dismisses a restore's notice; a failed save's
    stays until a save succeeds. Message thread.
*/
class LoopNoticeView : public juce::Component,
                       public juce::SettableTooltipClient,
                       private juce::ChangeListener
{
public:
    static constexpr juce::uint32 backgroundColour = 0xe0301010;
    static constexpr juce::uint32 textColour = 0xffffffff;

    static constexpr const char* dismissTip = "Click to hide this message";
    static constexpr const char* staysTip = "Stays until the loop is saved with the project";

    explicit LoopNoticeView (LoopNotice& notice);
    ~LoopNoticeView() override;

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** The text shown, empty while hidden. */
    const juce::String& getText() const noexcept { return shown.text; }
    LoopNotice::Kind getKind() const noexcept { return shown.kind; }

    /** Takes the notice's current text (also called on every change message). */
    void refresh();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }

    LoopNotice& notice;
    LoopNotice::Shown shown;
};
