#include "engine/QuantizeGrid.h"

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
