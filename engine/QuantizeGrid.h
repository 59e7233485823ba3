#pragma once

#include "engine/ParameterHelpers.h"

/** The quantise grid: where recordings and playback may start, over the position record. */
class QuantizeGrid
{
public:
    enum QuantizeDivision { FREE, qDiv16, qDiv8, qDiv4, qDiv2, Whole1_BAR, Whole2_BARS, Whole4_BARS, Whole8_BARS };
    enum LoopSubdivision { Div8, Div4, Div2, Whole1, Whole2, Whole4 };

    static constexpr const char* quantizeParamID = "looq_quantize";
    static constexpr const char* subdivisionParamID = "loop_subdiv";

    static void addParameters (ParameterList& params);
};

juce::StringArray getQuantizeChoices();
juce::StringArray getSubdivisionChoices();
