# Fuzzing: every boundary where outside bytes enter has a target in tests/fuzz. The ordinary
# suite replays the stored inputs of every target (seeds and regression cases) in every build;
# a clang build with KW7_FUZZ=ON also builds one libFuzzer program per target.
set(KW7_FUZZ_SOURCES
    "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzTargets.cpp"
    "${CMAKE_SOURCE_DIR}/tests/clap_host/HostedPlugin.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/FakeMidiDeviceAccess.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
set(KW7_FUZZ_CORPUS "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus")

add_executable(kw7_fuzz_replay ${KW7_FUZZ_SOURCES} "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp")
target_include_directories(kw7_fuzz_replay PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/clap_host")
target_compile_definitions(kw7_fuzz_replay PRIVATE "KW7_FUZZ_CORPUS_DIR=\"${KW7_FUZZ_CORPUS}\"")
target_link_libraries(kw7_fuzz_replay PRIVATE kw7_clap_layer GTest::gtest)
gtest_discover_tests(kw7_fuzz_replay DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)

set(KW7_FUZZ_TARGETS plugin_state clap_state loop_file settings clap_events pedal)
if(KW7_FUZZ)
    set(KW7_FUZZERS "")
    foreach(name IN LISTS KW7_FUZZ_TARGETS)
        add_executable(kw7_fuzz_${name} ${KW7_FUZZ_SOURCES} "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzerMain.cpp")
        target_include_directories(kw7_fuzz_${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/clap_host")
        target_compile_definitions(kw7_fuzz_${name} PRIVATE "KW7_FUZZ_TARGET=\"${name}\"")
        target_link_libraries(kw7_fuzz_${name} PRIVATE kw7_clap_layer GTest::gtest)
        target_link_options(kw7_fuzz_${name} PRIVATE -fsanitize=fuzzer)
        list(APPEND KW7_FUZZERS kw7_fuzz_${name})
    endforeach()
    add_custom_target(kw7_fuzzers DEPENDS ${KW7_FUZZERS})
endif()
