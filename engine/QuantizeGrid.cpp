/*
 * Turns the quantize and subdivision choices, read as raw parameter values once attach has run,
 * into beat lengths and then into sample counts. Tempo and meter come from `position`, or fall
 * back to 120 bpm and 4 beats to the bar when it is missing or invalid. samplesToNextGridPoint
 * finds where a grid point falls inside a block. roundUpToPublishedGrid and
 * getPublishedSubdivisionSamples instead use the tempo and numerator that publishTempoAndMeter
 * last stored, so that call must come before they give a current answer.
 */
#include "engine/QuantizeGrid.h"

#include <cmath>
#include <limits>

juce::StringArray getQuantizeChoices()
{
    return choicesFromEnumNames ({ "FREE", "qDiv16", "qDiv8", "qDiv4", "qDiv2", "Whole1_BAR", "Whole2_BARS", "Whole4_BARS", "Whole8_BARS" },
                                 { { "qDiv", "1/" }, { "Whole", "" }, { "_", " " } });
}

juce::StringArray getSubdivisionChoices()
{
    return choicesFromEnumNames ({ "Div8", "Div4", "Div2", "Whole1", "Whole2", "Whole4" }, { { "Div", "1/" }, { "Whole", "" } });
}

void QuantizeGrid::addParameters (ParameterList& params)
{
    createChoiceParameter (params, quantizeParamID, "Loop Quantize", getQuantizeChoices(), qDiv4);
    createChoiceParameter (params, subdivisionParamID, "Subdivision", getSubdivisionChoices(), Div4);
}

// A bar counts numerator quarter notes, so at 3/4 Whole2_BARS is 6 beats. FREE and any unknown
// index give one beat.
double getQuantizeBeats (int division, int numerator) noexcept
{
    switch (division)
    {
        case QuantizeGrid::qDiv16: return 0.25;
        case QuantizeGrid::qDiv8: return 0.5;
        case QuantizeGrid::qDiv4: return 1.0;
        case QuantizeGrid::qDiv2: return 2.0;
        case QuantizeGrid::Whole1_BAR: return numerator;
        case QuantizeGrid::Whole2_BARS: return 2.0 * numerator;
        case QuantizeGrid::Whole4_BARS: return 4.0 * numerator;
        case QuantizeGrid::Whole8_BARS: return 8.0 * numerator;
        default: return 1.0;
    }
}

double getSubdivisionBeats (int subdivision, int numerator) noexcept
{
    switch (subdivision)
    {
        case QuantizeGrid::Div8: return 0.5;
        case QuantizeGrid::Div4: return 1.0;
        case QuantizeGrid::Div2: return 2.0;
        case QuantizeGrid::Whole1: return numerator;
        case QuantizeGrid::Whole2: return 2.0 * numerator;
        case QuantizeGrid::Whole4: return 4.0 * numerator;
        default: return 1.0;
    }
}

void QuantizeGrid::attach (juce::AudioProcessorValueTreeState& state)
{
    quantize = state.getRawParameterValue (quantizeParamID);
    subdivision = state.getRawParameterValue (subdivisionParamID);
}

double QuantizeGrid::getBpm() const noexcept
{
    // An infinite, NaN, zero or negative tempo also falls back to 120 bpm, which keeps every later
    // division by the tempo finite.
    if (position == nullptr || ! std::isfinite (position->bpm) || position->bpm <= 0.0)
        return 120.0;
    return position->bpm;
}

int QuantizeGrid::getNumerator() const noexcept
{
    if (position == nullptr || position->timeSigNumerator < 1)
        return 4;
    return position->timeSigNumerator;
}

namespace
{
// Host positions arrive rounded (CLAP gives beats in fixed point, 2^-31 of a beat): a grid point
// that falls on a whole sample can come out a hair before it. Counts this close to a whole
// number are that number; a thousandth of a sample covers the rounding at every supported rate
// and tempo.
constexpr double wholeSampleTolerance = 1.0e-3;

double snapToWholeSample (double samples) noexcept
{
    const double nearest = std::round (samples);
    return std::abs (samples - nearest) < wholeSampleTolerance ? nearest : samples;
}
} // namespace

int QuantizeGrid::quarterNotesToSamples (double quarterNotes, double sampleRate) const noexcept
{
    return quarterNotesToSamples (quarterNotes, getBpm(), sampleRate);
}

int QuantizeGrid::quarterNotesToSamples (double quarterNotes, double bpm, double sampleRate) noexcept
{
    // For example, one quarter note at 120 bpm and 48000 Hz is 1 / 120 x 60 x 48000 = 24000
    // samples. A zero, negative or NaN result gives 0, and a result too large for an int is capped
    // at int max.
    const double samples = snapToWholeSample (quarterNotes / bpm * 60.0 * sampleRate);
    if (! (samples > 0.0))
        return 0;
    if (samples >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) samples;
}

int QuantizeGrid::samplesToNextGridPoint (double p, int blockLength, double sampleRate) const noexcept
{
    const double step = getQuantizeBeats (getQuantizeIndex(), getNumerator());

    // Rounded down, not toward zero: in a host's pre-roll (negative ppq) the next grid point is
    // the one just ahead (0 from -0.5), not one a whole step beyond it.
    const double quotient = std::floor (p / step);
    // A non-finite p gives a non-finite quotient, and so does one beyond int range. Either case
    // gives -1 (no grid point in this block) rather than a remainder with no precision left.
    if (! std::isfinite (quotient) || std::abs (quotient) > (double) std::numeric_limits<int>::max())
        return -1;
    // r lies in [0, step). For example, with step 1 and p 2.75, r is 0.75. At 120 bpm and 48 kHz
    // the next point is 0.25 x 24000 = 6000 samples away. That is returned only when the block is
    // longer than 6000 samples.
    const double r = p - step * quotient;
    if (r == 0.0)
        return 0;

    const double samplesPerQuarterNote = 60.0 / getBpm() * sampleRate;
    // A position a hair past a grid point is on it.
    if (r * samplesPerQuarterNote < wholeSampleTolerance)
        return 0;
    const double samples = snapToWholeSample ((step - r) * samplesPerQuarterNote);
    if (! (samples < (double) blockLength))
        return -1;
    return (int) samples;
}

int QuantizeGrid::roundUpToPublishedGrid (int length, double sampleRate) const noexcept
{
    if (isFree())
        return length;

    const int numerator = publishedNumerator.load (std::memory_order_relaxed);
    const int g = quarterNotesToSamples (getQuantizeBeats (getQuantizeIndex(), numerator), publishedBpm.load (std::memory_order_relaxed), sampleRate);
    if (g < 1)
        return length;
    // This is done in long long so that length + g cannot overflow, and the result is capped at
    // int max. For example, length 30000 and g 24000 give 30000 + 24000 - 6000 = 48000.
    const long long rounded = (long long) length + g - (length % g);
    return (int) std::min<long long> (rounded, std::numeric_limits<int>::max());
}

int QuantizeGrid::getSubdivisionSamples (double sampleRate) const noexcept
{
    return quarterNotesToSamples (getSubdivisionBeats (getSubdivisionIndex(), getNumerator()), sampleRate);
}

void QuantizeGrid::publishTempoAndMeter() noexcept
{
    // These relaxed stores keep a snapshot of the tempo and meter, which the published getters use
    // in place of `position`.
    publishedBpm.store (getBpm(), std::memory_order_relaxed);
    publishedNumerator.store (getNumerator(), std::memory_order_relaxed);
}

int QuantizeGrid::getPublishedSubdivisionSamples (double sampleRate) const noexcept
{
    const int numerator = publishedNumerator.load (std::memory_order_relaxed);
    return quarterNotesToSamples (getSubdivisionBeats (getSubdivisionIndex(), numerator), publishedBpm.load (std::memory_order_relaxed), sampleRate);
}

double QuantizeGrid::samplesToQuarterNotes (int samples, double sampleRate) const noexcept
{
    // This is the inverse of quarterNotesToSamples at the current tempo: 24000 samples at 48 kHz
    // and 120 bpm give 1.0.
    return samples / sampleRate / (60.0 / getBpm());
}
