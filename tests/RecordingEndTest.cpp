#include <gtest/gtest.h>

#include "engine/LoopLengthManager.h"
#include "engine/RetroActiveLoopStartManager.h"
#include "support/LooperRig.h"


// "loop_length" 1 BAR at 120 BPM in 4/4 and 48 kHz: 96000 samples, whenever the stop comes.
TEST (RecordingEnd, aFixedLengthFirstLoopEndsAtExactlyOneBarWithEdgeFades)
{
    LooperRig rig;
    rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
    rig.setChoice (LoopLengthManager::paramID, LoopLengthManager::Whole1_BAR);
    rig.transport().armRecording (false);

    rig.process();
    ASSERT_EQ (rig.transport().getState(), TransportState::Recording);

    rig.processUntil (60000);
    rig.transport().stopRecording (false, false); // not final: the buffer's end ends it
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
    EXPECT_TRUE (rig.history().isEmpty());

    rig.processUntil (95999);
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);
    rig.process (1);
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    rig.drain();

    EXPECT_FALSE (rig.history().isEmpty());
    EXPECT_TRUE (rig.loopIsInputWithEdgeFades (0, 96000, 720));

    // Playback carries on from the loop start, the input passing beside it.
    const auto& out = rig.process();
    for (int i = 0; i < 512; ++i) // all inside the fade-in
        ASSERT_NEAR (out.getSample (0, i), rig.lastInput.getSample (0, i) + RampSignal::at (i) * static_cast<float> (i) / 720.0f, 1e-5) << i;
}

// The commit's fades are 15 ms, rounded to the nearest sample (661.5 -> 662 at 44.1 kHz).
TEST (RecordingEnd, edgeFadesAreFifteenMillisecondsAtEveryRate)
{
    for (const auto& [rate, fade] : { std::pair { 44100.0, 662 }, std::pair { 48000.0, 720 }, std::pair { 96000.0, 1440 } })
    {
        LooperRig rig (rate, 512);
        rig.input = [] (juce::AudioBuffer<float>& b, long long) {
            for (int c = 0; c < b.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.5f, b.getNumSamples());
        };
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::FREE);
        rig.transport().armRecording (false);
        rig.processUntil (8192);
        rig.transport().stopRecording (false, false); // FREE: final at the press
        rig.drain();

        const auto loop = rig.history().copyCurrentLayer();
        ASSERT_EQ (loop.getNumSamples(), 8192) << rate;
        EXPECT_EQ (loop.getSample (0, 0), 0.0f) << rate;
        EXPECT_LT (loop.getSample (0, fade - 1), 0.5f) << rate;
        EXPECT_EQ (loop.getSample (0, fade), 0.5f) << rate;
        EXPECT_EQ (loop.getSample (0, 8192 - fade), 0.5f) << rate;
        EXPECT_LT (loop.getSample (0, 8192 - fade + 1), 0.5f) << rate;
        EXPECT_GT (loop.getSample (0, 8191), 0.0f) << rate;
    }
}

// "1/4" at 120 BPM and 48 kHz (step 24000), free length, retroactive starts off.
TEST (RecordingEnd, aQuantisedFreeLoopRunsOnToTheNextGridMultiple)
{
    for (const auto& [stopAt, length] : { std::pair { 30000, 48000 }, std::pair { 48000, 72000 } })
    {
        LooperRig rig;
        rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
        rig.setChoice (RetroActiveLoopStartManager::paramID, 0);
        rig.transport().armRecording (false);
        rig.processUntil (stopAt);
        rig.transport().stopRecording (false, false);
        rig.processUntil (length - 1);
        EXPECT_EQ (rig.transport().getState(), TransportState::Recording) << stopAt;
        rig.process (1);
        EXPECT_EQ (rig.transport().getState(), TransportState::Playing) << stopAt;
        rig.drain();
        EXPECT_EQ (rig.history().getLayerLength(), length) << stopAt;
    }
}

// A stop read at playhead 47616 rounds the loop up to the quarter note at 48000, but the audio
// thread records one more block, to 48128, before the new length lands (a busy message thread).
// The loop still ends at 48000, in the next block, and plays on 128 samples in; it does not
// wrap round and record a second pass over its start.
TEST (RecordingEnd, aFirstLoopCutShorterThanWhatIsAlreadyRecordedEndsAtOnce)
{
    LooperRig rig;
    rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
    rig.set ("retroactive_loop_starts_param", 0.0f);
    rig.transport().armRecording (false);
    rig.processUntil (47616);
    const int playheadAtTheStop = rig.engine().playhead.load();
    ASSERT_EQ (playheadAtTheStop, 47616);

    rig.process();
    rig.engine().recordingFinisher.finishRecording (true, playheadAtTheStop);
    EXPECT_EQ (rig.transport().getState(), TransportState::Recording);

    const auto first = rig.index;
    const auto& out = rig.process();
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    rig.drain();
    EXPECT_EQ (rig.history().getLayerLength(), 48000);
    EXPECT_TRUE (rig.loopIsInputWithEdgeFades (0, 48000, 720));

    // The block plays the loop from sample 128 under the input, every sample of it in the
    // loop's fade-in.
    const auto loop = rig.history().copyCurrentLayer();
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (out.getSample (0, i), RampSignal::at (first + i) + loop.getSample (0, 128 + i)) << i;
}

// Retroactive starts on, window 200 ms: a stop 640 samples after the loop's grid point at 48000
// (1152 samples to the end of the coming block) cuts the loop back to it at once; playback
// carries on at the time since the grid point.
TEST (RecordingEnd, aStopJustAfterAGridPointCutsTheLoopBackToIt)
{
    LooperRig rig;
    rig.setChoice (QuantizeGrid::quantizeParamID, QuantizeGrid::qDiv4);
    rig.transport().armRecording (false);
    rig.processUntil (48640);
    EXPECT_EQ (rig.looper.looperProc.recordingFinisher.getSamplesSinceGridPoint(), 1152);

    rig.transport().stopRecording (false, false);
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);
    rig.drain();
    EXPECT_EQ (rig.history().getLayerLength(), 48000);
    EXPECT_EQ (rig.looper.looperProc.playhead.load(), 640);
    EXPECT_TRUE (rig.loopIsInputWithEdgeFades (0, 48000, 720));
}

// A master loop of 1.5 s gives 80 BPM. Without an active Link session the looper keeps the
// host's tempo, so the loop plays on as recorded, not re-timed against itself.
TEST (RecordingEnd, aMasterLoopPublishesItsTempoAndIsNotReTimedAgainstItself)
{
    LooperRig rig;
    std::vector<double> published;
    rig.looper.looperProc.recordingFinisher.publishMasterTempo = [&] (double bpm) {
        published.push_back (bpm);
        return false; // no active Link session
    };

    rig.transport().armRecording (true);
    rig.processUntil (72000);
    rig.transport().stopRecording (false, false); // final: a master recording
    rig.drain();
    ASSERT_EQ (published, std::vector<double> { 80.0 });
    EXPECT_EQ (rig.transport().getState(), TransportState::Playing);

    const auto recorded = rig.history().copyCurrentLayer();
    ASSERT_EQ (recorded.getNumSamples(), 72000);
    for (int block = 0; block < 200; ++block)
    {
        const long long first = rig.index;
        const auto& out = rig.process();
        for (int i = 0; i < 512; i += 97)
            ASSERT_EQ (out.getSample (0, i), RampSignal::at (first + i) + recorded.getSample (0, (int) ((first + i - 72000) % 72000)))
                << "block " << block << " sample " << i;
    }
    rig.drain();
    EXPECT_EQ (rig.looper.getPositionInfo().bpm, 120.0);
    EXPECT_EQ (rig.history().getLayerLength(), 72000);
}
