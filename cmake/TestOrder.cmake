# The order a parallel CTest run starts the tests in: the longest first, so that the last ones
# to end are short ones and no core idles at the end while one long test runs on. CTest orders
# by the times of the tree's previous run when it has them; a fresh tree (CI) by these costs,
# rough seconds of the sanitizer build. Set after every program's discovered tests are known
# to CTest (an include file of its own, read after theirs); a name a tree does not have is
# left alone. Whatever is missing here still runs, only later.
set(KW7_TEST_COSTS
    "ControlsComponent.everyButtonPerformsItsActionAndIsEnabledExactlyWhileItIs" 50
    "StalledMessageThread.aFirstLoopPlaysInTimeWithWhatWasRecordedHoweverLateTheStopArrives" 34
    "RetimeWhilePlaying.whatTheMusicianDoesDuringTheJobLeavesASoundState" 29
    "LooperEngine.firstRecordingRenderedFasterThanRealTimeIsNeverCutShortNorPadded" 29
    "OnsetFixtures.aPressAfterAHitStartsTheLoopWhereItDidWhenRecorded" 27
    "ClapWrapper.stateLoadReportsFailureForWhatItCannotTakeAndNothingThrowsIntoTheHost" 24
    "LoopStretch.aLongSteadyLoopStretchedInPartsJoinsWithoutADipOrAStep" 15
    "OnsetFixtures.theDetectorDecidesLikeThePlainPerSampleForm" 14
    "TriStateButton.faceTooltipAndLogLineFollowTheEnabledReportsInEveryState" 14
    "WaveformView.RefreshesAndPaintsWhileTheAudioThreadRecordsAGrowingFirstLoop" 13
    "Soak.everyThreadAtOnceLosesNoLoopAndNeverOutputsANonFiniteSample" 11
    "EngineStress.audioThreadKeepsRunningWhileTheLoopIsEditedAndGrown" 10
    "EngineStress.editsDuringOverdubsAndRetimingsNeverLoseTheLoop" 10)
set(costs_script "")
while(KW7_TEST_COSTS)
    list(POP_FRONT KW7_TEST_COSTS name cost)
    string(APPEND costs_script "set_tests_properties([==[${name}]==] PROPERTIES COST ${cost})\n")
endwhile()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/kw7_test_costs.cmake" CONTENT "${costs_script}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/kw7_test_costs.cmake")

# The tests CMake itself adds. The programs started on an X display of their own take turns
# (one lock), so their chain starts early too.
set(KW7_ADDED_TEST_COSTS
    link_in_private_network_namespace 19
    standalone_survives_hostile_files_at_start 20
    standalone_starts_logs_and_exits 15
    closure_too_large_does_not_compile 13
    standalone_window_fits_its_screen 10
    clap_host_shard_0 11 clap_host_shard_1 11 clap_host_shard_2 11 clap_host_shard_3 11
    editor_keyboard_input_on_a_display_of_its_own 7
    standalone_tells_what_is_missing 6)
while(KW7_ADDED_TEST_COSTS)
    list(POP_FRONT KW7_ADDED_TEST_COSTS name cost)
    if(TEST ${name})
        set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
endwhile()
