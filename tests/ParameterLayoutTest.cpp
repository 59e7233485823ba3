/*
 * Checks the parameter list a Looper gives the host against a hand-built table, then checks how
 * the feedback and quantize parameters turn values, text and saved state into stored values.
 * expectedLayout builds the table in host order. The first test walks the table index by index
 * beside getParameters, so a row's position matters as much as its contents. Each test makes a
 * fresh Looper, so defaults hold at the start. The last test's final checks rely on values it set
 * earlier in the same test.
 */
#include <gtest/gtest.h>

#include "kit/Parameters.h"
#include "processor/Looper.h"

namespace
{
// One row of the expected layout; kind picks which parameter class the first test casts to and how
// it reads the default.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    enum Kind { Percent, Choice, Bool } kind;
    std::vector<const char*> choices; // first, second and last choice texts for long lists
    // Real number of choices; when it differs from the length of choices, only the first, second
    // and last texts are compared.
    int numChoices;
    float defaultValue; // index for choices, 0/1 for bools, value for percent
};

// Builds 32 rows in host order: 10 written out, 14 buttons added by the loop, and 8 appended one
// by one.
std::vector<ExpectedParameter> expectedLayout()
{
    using E = ExpectedParameter;
    std::vector<E> table {
        { "fb", "Feedback", E::Percent, {}, 0, 1.0f },
        { "action_after_recording", "After Recording", E::Choice, { "PLAY", "OVERDUB", "STOP" }, 3, 0 },
        { "reverse", "Reverse", E::Bool, {}, 0, 0 },
        { "looq_quantize", "Loop Quantize", E::Choice, { "FREE", "1/16", "1/8", "1/4", "1/2", "1 BAR", "2 BARS", "4 BARS", "8 BARS" }, 9, 3 },
        { "loop_subdiv", "Subdivision", E::Choice, { "1/8", "1/4", "1/2", "1", "2", "4" }, 6, 1 },
        { "audio_thru_param", "Audio Thru", E::Choice, { "ALWAYS", "WHEN RECORDING", "NEVER", "WHEN NOT PLAYING" }, 4, 0 },
        { "loop_length", "Loop Length", E::Choice, { "FREE", "1 BAR", "2 BARS", "4 BARS", "8 BARS", "16 BARS" }, 6, 0 },
        { "tempo_change_type", "Tempo Algorithm", E::Choice, { "REPITCH", "STRETCH" }, 2, 0 },
        { "stop_fade_length_param", "Stop Fade Time", E::Choice, { "0.5s", "1s", "55s" }, 20, 0 },
        { "clear_fade_length_param", "Clear Fade Time", E::Choice, { "0.5s", "1s", "55s" }, 20, 0 },
    };
    // The buttons all share the same shape (bool, default 0), so only id and name vary; their
    // order here is the order the host must see.
    for (auto [id, name] : { std::pair { "Record_Slave", "Record Slave" }, { "Stop", "Stop" }, { "Record_Master", "Record Master" },
                             { "Play", "Play" }, { "Clear", "Clear" }, { "Overdub", "Overdub" }, { "Fade_To_Stop", "Fade To Stop" },
                             { "Fade_To_Clear", "Fade To Clear" }, { "Undo", "Undo" }, { "Redo", "Redo" },
                             { "Double_Loop", "Double Loop" }, { "Half_Loop", "Half Loop" }, { "Scramble", "Scramble" },
                             { "big_button", "Big Button" } })
        table.push_back ({ id, name, E::Bool, {}, 0, 0 });
    // Fifty choices but three texts, so the test compares indices 0, 1 and 49.
    table.push_back ({ "looper_num", "Hardware Looper #", E::Choice, { "None", "1", "49" }, 50, 0 });
    table.push_back ({ "looper_group", "Looper Group", E::Choice, { "None", "1", "2", "3" }, 4, 0 });
    table.push_back ({ "retroactive_loop_starts_param", "Snap to Quantize", E::Choice, { "NO", "YES" }, 2, 1 });
    table.push_back ({ "transient_detection_param", "Hit Detection", E::Choice, { "ON", "OFF" }, 2, 0 });
    table.push_back ({ "metronome_on_off", "Metronome", E::Bool, {}, 0, 0 });
    table.push_back ({ "solomute_mute", "Mute", E::Bool, {}, 0, 0 });
    table.push_back ({ "solomute_solo", "Solo", E::Bool, {}, 0, 0 });
    table.push_back ({ "looper_state_control", "Looper State", E::Choice, { "Cleared", "Stopped", "Playing", "Recording", "Overdubbing" }, 5, 0 });
    return table;
}
} // namespace

TEST (ParameterLayout, thirtyTwoParametersInHostOrderWithTheirTextsAndDefaults)
{
    Looper looper;
    const auto& params = looper.getParameters();
    const auto expected = expectedLayout();
    // Both sizes are checked first so the loop below can index both lists up to 31 without running
    // past either.
    ASSERT_EQ (params.size(), 32);
    ASSERT_EQ (expected.size(), 32u);

    for (int i = 0; i < 32; ++i)
    {
        // Any failure below is reported with the parameter id it happened on.
        SCOPED_TRACE (expected[(size_t) i].id);
        const auto& e = expected[(size_t) i];
        // Every parameter must be a ranged one; the later checks on ID, name and default need that
        // interface.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        // A length of 100 is long enough for every name in the table, so the full name is
        // compared.
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getVersionHint(), 10000);
        EXPECT_TRUE (p->isAutomatable());

        switch (e.kind)
        {
            case ExpectedParameter::Percent:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                // A percent default is compared in real units, so the normalised default goes back
                // through the range first; for fb that gives 1.0.
                EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
                break;
            case ExpectedParameter::Bool:
                ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                // A bool's normalised default is 0 or 1 already, so it is compared as it is.
                EXPECT_EQ (p->getDefaultValue(), e.defaultValue);
                break;
            case ExpectedParameter::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                ASSERT_EQ (c->choices.size(), e.numChoices);
                // Full lists are compared text by text; for the fade times, 20 choices with three
                // texts checks indices 0, 1 and 19.
                if ((int) e.choices.size() == e.numChoices)
                    for (int k = 0; k < e.numChoices; ++k)
                        EXPECT_EQ (c->choices[k], e.choices[(size_t) k]);
                else
                {
                    EXPECT_EQ (c->choices[0], e.choices[0]);
                    EXPECT_EQ (c->choices[1], e.choices[1]);
                    EXPECT_EQ (c->choices[e.numChoices - 1], e.choices[2]);
                }
                // The choice index and the raw value in the tree must both equal the default
                // index, for example 3 for looq_quantize.
                EXPECT_EQ (c->getIndex(), (int) e.defaultValue);
                EXPECT_EQ (*looper.parameters.getRawParameterValue (e.id), e.defaultValue);
                break;
            }
        }
    }
}

TEST (ParameterLayout, feedbackShowsWholePercentsDroppingTheFraction)
{
    Looper looper;
    auto* fb = looper.parameters.getParameter ("fb");
    // Text drops the fraction rather than rounding: 0.555 shows as 55%, not 56%.
    const std::vector<std::pair<float, const char*>> cases { { 1.0f, "100%" }, { 0.555f, "55%" }, { 0.0f, "0%" }, { 0.5f, "50%" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (fb->getText (value, 10), text) << value;

    // The percent sign is optional when typing; both forms give the same normalised 0.4.
    EXPECT_FLOAT_EQ (fb->getValueForText ("40%"), 0.4f);
    EXPECT_FLOAT_EQ (fb->getValueForText ("40"), 0.4f);

    // Every whole percent typed in shows as typed, through the value the parameter stores
    // (53 is stored as 0.52999997f); just below a whole percent still shows the one below.
    for (int percent = 0; percent <= 100; ++percent)
    {
        // Round trip through typed text, the stored value and the shown text.
        fb->setValueNotifyingHost (fb->getValueForText (juce::String (percent)));
        EXPECT_EQ (fb->getCurrentValueAsText(), juce::String (percent) + "%") << percent;
    }
    // Just under 53% still shows 52%, and just under 100% shows 99%, so the display truncates.
    EXPECT_EQ (fb->getText (0.5299f, 10), "52%");
    EXPECT_EQ (fb->getText (0.9999f, 10), "99%");
}

TEST (ParameterLayout, nonFiniteValuesFromOutsideNeverReachTheParameters)
{
    Looper looper;
    auto* fb = looper.parameters.getParameter ("fb");
    auto* quantize = looper.parameters.getParameter ("looq_quantize");

    // Typed text that is no number keeps the current value.
    fb->setValueNotifyingHost (0.25f);
    // With fb at 0.25, text that parses as not-a-number or infinity gives back 0.25, the current
    // value.
    EXPECT_FLOAT_EQ (fb->getValueForText ("nan"), 0.25f);
    EXPECT_FLOAT_EQ (fb->getValueForText ("inf"), 0.25f);

    // A host's value goes through the kit's entry check.
    EXPECT_FALSE (kit::setFromOutside (*quantize, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE (kit::setFromOutside (*quantize, std::numeric_limits<float>::infinity()));
    // After both rejections the quantize choice still holds its default index 3.
    EXPECT_EQ (*looper.parameters.getRawParameterValue ("looq_quantize"), 3.0f);
    EXPECT_TRUE (kit::setFromOutside (*quantize, 7.0f)); // clamped to the last choice
    // Index 8 is the last of the nine quantize choices.
    EXPECT_EQ (*looper.parameters.getRawParameterValue ("looq_quantize"), 8.0f);

    // A saved state with "nan" and "inf" values keeps the current values.
    juce::MemoryBlock state;
    // The state goes binary to XML, the PARAM entries for fb and looq_quantize are edited, and the
    // XML goes back to binary before it is loaded.
    looper.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (param->getStringAttribute ("id") == "fb")
            param->setAttribute ("value", "nan");
        if (param->getStringAttribute ("id") == "looq_quantize")
            param->setAttribute ("value", "inf");
    }
    juce::MemoryBlock poisoned;
    juce::AudioProcessor::copyXmlToBinary (*xml, poisoned);
    looper.setStateInformation (poisoned.getData(), (int) poisoned.getSize());

    // Both values are the ones set earlier in this test: 0.25 for fb and 8 for quantize, so the
    // poisoned entries changed nothing.
    EXPECT_FLOAT_EQ (*looper.parameters.getRawParameterValue ("fb"), 0.25f);
    EXPECT_EQ (*looper.parameters.getRawParameterValue ("looq_quantize"), 8.0f);
}
