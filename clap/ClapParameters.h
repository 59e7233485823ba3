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
    plug-in is inactive). Values that are not finite are dropped, and so are echoes: a value equal
    to the current one, or one the plug-in itself reported to the host a moment ago. A host that
    records the plug-in's own changes (the looper state, mirrored solo and reverse values) would
    otherwise send them back and trigger the action a second time.

    The processor's own changes, from any thread, are collected here and reported to the host as
    output events at the end of the next process or flush call.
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

    /** After a state load: the values changed without the host asking. */
    void valuesRescanned();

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

        // Values recently reported to the host; touched by the reporting thread only.
        static constexpr int echoSlots = 4;
        float reported[echoSlots] {};
        juce::uint32 reportedAt[echoSlots] {}; // millisecond counter
        int nextSlot = 0;
        int usedSlots = 0;
    };

    const Entry* find (clap::Id id) const noexcept;
    Entry* find (clap::Id id) noexcept;
    double toPlain (const Entry&, float normalised) const noexcept;
    float toNormalised (const Entry&, double plain) const noexcept;
    bool isEcho (const Entry&, float normalised) const noexcept;
    void applyHostValue (Entry&, double plain);
    bool report (const clap::OutputEvents* out, Entry&, std::uint16_t type, float normalised);
    void requestReport();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    bool isOwnWrite (int index) const noexcept;

    juce::AudioProcessor& processor;
    const clap::Host& host;
    const clap::HostParams* hostParams = nullptr;

    std::vector<std::unique_ptr<Entry>> entries; // layout order
    std::vector<Entry*> byId;                    // sorted by id

    // The parameter the wrapper is writing for the host right now, and on which thread: the
    // listener call that this write causes is not the processor's own change.
    std::atomic<int> hostWriteIndex { -1 };
    std::atomic<pthread_t> hostWriteThread {};

    std::atomic<bool> processing { false };
    std::atomic<bool> flushRequested { false };

    // A host that sends a reported value back does so within a few blocks.
    static constexpr juce::uint32 echoWindowMs = 500;

    JUCE_DECLARE_NON_COPYABLE (ClapParameters)
};
