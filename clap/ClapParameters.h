#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "clap/ClapExtensions.h"

#include <atomic>
#include <memory>
#include <vector>

/**
    The processor's parameters as a CLAP host sees them.

    Each parameter is listed in layout order under the 32-bit hash of its string ID. Bool
    parameters are stepped 0..1; choice parameters are stepped over their choice indices
    (0..n-1), so that every choice can be reached; all others carry their normalised 0..1 value.

    Host values arrive as events on the audio thread (or in a flush on the main thread while the
    plug-in is inactive). Values that are not finite are dropped, and so is a value equal to the
    current one. A host that hands the plug-in's own output events back to it (the looper state,
    mirrored solo and reverse values) would trigger their actions a second time: every output
    event carries its parameter's echo cookie, which the host never gets in the parameter's
    info, so an input event with that cookie is the plug-in's own event coming back and is
    dropped. Any other event is the host's request, whatever its value and however soon after a
    report it arrives.

    The processor's own changes, from any thread, are collected here and reported to the host as
    output events at the end of the next process or flush call. Changes made while the host
    restores a state are the host's own: they are not reported as events (a host records those
    as edits of its project). When the load left any value other than it found it, the host is
    asked once to rescan the values, so that a host that keeps its own copy of them reads them
    again; a load that changed nothing asks for nothing.
*/
class ClapParameters final : private juce::AudioProcessorListener
{
public:
    ClapParameters (juce::AudioProcessor& processor, const clap::Host& host);
    ~ClapParameters() override;

    /** The string-ID hash under which a host knows a parameter: h = h * 31 + c, from 0. */
    static clap::Id idForString (const juce::String& parameterId) noexcept;

    /** Queries the host's params extension; called from the plug-in's init (main thread). */
    void connectToHost();

    std::uint32_t count() const noexcept { return (std::uint32_t) entries.size(); }
    bool getInfo (std::uint32_t index, clap::ParamInfo& info) const;
    bool getValue (clap::Id id, double& value) const;
    bool valueToText (clap::Id id, double value, char* buffer, std::uint32_t capacity) const;
    bool textToValue (clap::Id id, const char* text, double& value) const;

    /** Applies one host event if it is a parameter value; other events are left to the caller. */
    void handleEvent (const clap::EventHeader& event);

    /** Reports the processor's own changes as output events (audio thread or flush). */
    void writeOutputEvents (const clap::OutputEvents* out);

    /** Whether the plug-in is between start and stop processing: the process call reports. */
    void setProcessing (bool isProcessing) noexcept { processing.store (isProcessing); }

    /** Main thread: asks the host for a flush when own changes wait for one. */
    void onMainThread();

    /** Brackets the host's state load (main thread): the changes the load makes on this thread
        are not reported as the processor's own. At the end, when any value differs from its
        value at the beginning, the host is asked for a values rescan, from this thread. */
    void beginHostRestore();
    void endHostRestore();

private:
    struct Entry
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        int index = 0;
        clap::Id id = 0;
        int steps = 0; // 0: continuous; otherwise the number of stepped values
        bool isChoice = false;

        // Written by any thread that changes the parameter, read by the reporting thread.
        std::atomic<bool> changed { false };
        std::atomic<int> gestureBegins { 0 };
        std::atomic<int> gestureEnds { 0 };

        // Its address is the cookie of this parameter's output events; never handed out in the
        // parameter's info, so a host's own events cannot carry it.
        char echoMarker = 0;
    };

    const Entry* find (clap::Id id) const noexcept;
    Entry* find (clap::Id id) noexcept;
    double toPlain (const Entry&, float normalised) const noexcept;
    float toNormalised (const Entry&, double plain) const noexcept;
    void applyHostValue (Entry&, double plain);
    bool report (const clap::OutputEvents* out, Entry&, std::uint16_t type, float normalised);
    void requestReport();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    bool isOwnWrite (int index) const noexcept;
    bool isHostRestore() const noexcept;

    juce::AudioProcessor& processor;
    const clap::Host& host;
    const clap::HostParams* hostParams = nullptr;

    std::vector<std::unique_ptr<Entry>> entries; // layout order
    std::vector<Entry*> byId;                    // sorted by id

    // The parameter the wrapper is writing for the host right now, and on which thread: the
    // listener call that this write causes is not the processor's own change.
    std::atomic<int> hostWriteIndex { -1 };
    std::atomic<pthread_t> hostWriteThread {};

    // The thread loading the host's state, while it does, and the values (as the host reads
    // them) when the load began: main thread only, sized once here.
    std::atomic<bool> hostRestoring { false };
    std::atomic<pthread_t> hostRestoreThread {};
    std::vector<double> valuesBeforeRestore;

    std::atomic<bool> processing { false };
    std::atomic<bool> flushRequested { false };

    JUCE_DECLARE_NON_COPYABLE (ClapParameters)
};
