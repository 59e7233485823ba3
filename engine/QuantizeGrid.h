#pragma once

#include "engine/ParameterHelpers.h"

#include <atomic>

/**
    The quantise grid: where recordings and playback may start, over the position record.

    Grid lengths are counted in quarter notes; a bar counts as the time-signature numerator in
    quarter notes whatever the denominator. Sample counts are truncated toward zero, except that
    a count within a thousandth of a sample of a whole number is that number: host positions
    arrive rounded (in fixed point), and a grid point on a whole sample must not move a sample
    early because its position was rounded up by a hair.

    The grid reads the processor's position record and the raw values of "looq_quantize" and
    "loop_subdiv" at the moment of each call, so a tempo change moves the grid from the next call
    on. Only the audio thread reads the record; other threads use the tempo and numerator it
    publishes once per block. Every operation is plain arithmetic: no lock, no allocation (it
    runs on the audio thread every block).
*/
class QuantizeGrid
{
public:
    enum QuantizeDivision { FREE, qDiv16, qDiv8, qDiv4, qDiv2, Whole1_BAR, Whole2_BARS, Whole4_BARS, Whole8_BARS };
    enum LoopSubdivision { Div8, Div4, Div2, Whole1, Whole2, Whole4 };

    static constexpr const char* quantizeParamID = "looq_quantize";
    static constexpr const char* subdivisionParamID = "loop_subdiv";

    static void addParameters (ParameterList& params);

    /** Points the value pointers at the parameter state's raw values (taken once). */
    void attach (juce::AudioProcessorValueTreeState& state);

    /** Samples from the position to the next grid point when it lies inside a block of
        blockLength samples: 0 when the position is on a grid point, -1 when there is none. */
    int samplesToNextGridPoint (double positionQuarterNotes, int blockLength, double sampleRate) const noexcept;

    /** The length rounded up to a multiple of the quantise step at the last block's tempo and
        numerator, for any thread (the message thread's end of a recording); a length already on
        the grid grows by one step. FREE returns the length unchanged. */
    int roundUpToPublishedGrid (int lengthSamples, double sampleRate) const noexcept;

    /** One "loop_subdiv" step in samples. */
    int getSubdivisionSamples (double sampleRate) const noexcept;

    /** The audio thread, once per block after the position record was refreshed: keeps the
        tempo and numerator for other threads, which must not read the record while the audio
        thread writes it (they call the Published functions). */
    void publishTempoAndMeter() noexcept;

    /** getSubdivisionSamples at the last block's tempo and numerator, for any thread (the
        message thread's loop edits). 120 BPM and 4 until a block has run. */
    int getPublishedSubdivisionSamples (double sampleRate) const noexcept;

    /** samples / sampleRate / (60 / bpm). */
    double samplesToQuarterNotes (int samples, double sampleRate) const noexcept;

    int getQuantizeIndex() const noexcept { return choiceIndex (quantize); }
    int getSubdivisionIndex() const noexcept { return choiceIndex (subdivision); }
    bool isFree() const noexcept { return getQuantizeIndex() == FREE; }

    /** The tempo and numerator the grid computes with. A missing record, a tempo that is not a
        positive finite number or a numerator below 1 fall back to 120 BPM and 4. */
    double getBpm() const noexcept;
    int getNumerator() const noexcept;

    const juce::AudioPlayHead::CurrentPositionInfo* position = nullptr;
    const std::atomic<float>* quantize = nullptr;
    const std::atomic<float>* subdivision = nullptr;

private:
    /** quarterNotes at the current tempo in samples, truncated and kept inside int range. */
    int quarterNotesToSamples (double quarterNotes, double sampleRate) const noexcept;
    static int quarterNotesToSamples (double quarterNotes, double bpm, double sampleRate) noexcept;

    std::atomic<double> publishedBpm { 120.0 };
    std::atomic<int> publishedNumerator { 4 };
};

/** The quantise step in quarter notes; FREE and unknown values give 1. */
double getQuantizeBeats (int division, int numerator) noexcept;
/** The subdivision step in quarter notes; unknown values give 1. */
double getSubdivisionBeats (int subdivision, int numerator) noexcept;

juce::StringArray getQuantizeChoices();
juce::StringArray getSubdivisionChoices();
