# Fuzzing: every boundary where outside bytes enter has a target in tests/fuzz. The ordinary
# suite replays the stored inputs of every target (seeds and regression cases) in every build;
# a clang build with KW7_FUZZ=ON also builds one libFuzzer program per target.
# The targets and the host they drive are compiled once, into an object library that the replay
# program and every fuzzing program link.
add_library(kw7_fuzz_targets OBJECT
    "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzTargets.cpp"
    "${CMAKE_SOURCE_DIR}/tests/clap_host/HostedPlugin.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/FakeMidiDeviceAccess.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
target_include_directories(kw7_fuzz_targets PUBLIC "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/clap_host")
target_link_libraries(kw7_fuzz_targets PUBLIC kw7_clap_layer GTest::gtest)
kw7_precompile(kw7_fuzz_targets <gtest/gtest.h>)
set(KW7_FUZZ_CORPUS "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus")

add_executable(kw7_fuzz_replay "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp")
target_compile_definitions(kw7_fuzz_replay PRIVATE "KW7_FUZZ_CORPUS_DIR=\"${KW7_FUZZ_CORPUS}\"")
target_link_libraries(kw7_fuzz_replay PRIVATE kw7_fuzz_targets)
gtest_discover_tests(kw7_fuzz_replay DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)

set(KW7_FUZZ_TARGETS plugin_state clap_state loop_file settings clap_events pedal)
if(KW7_FUZZ)
    # libFuzzer's entry, compiled once; each program adds only the name of its target. An object
    # library like the targets' (position-independent code, not an executable's), so their
    # precompiled header serves it.
    add_library(kw7_fuzzer_main OBJECT "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzerMain.cpp")
    target_link_libraries(kw7_fuzzer_main PRIVATE kw7_fuzz_targets)
    kw7_precompile(kw7_fuzzer_main REUSE_FROM kw7_fuzz_targets)
    set(KW7_FUZZERS "")
    foreach(name IN LISTS KW7_FUZZ_TARGETS)
        set(name_source "${CMAKE_BINARY_DIR}/generated/fuzz/FuzzTargetName_${name}.cpp")
        file(CONFIGURE OUTPUT "${name_source}"
            CONTENT "// Generated: the fuzzing target this program runs.\nextern const char* const kw7FuzzTarget;\nconst char* const kw7FuzzTarget = \"${name}\";\n")
        add_executable(kw7_fuzz_${name} "${name_source}")
        target_link_libraries(kw7_fuzz_${name} PRIVATE kw7_fuzzer_main kw7_fuzz_targets)
        target_link_options(kw7_fuzz_${name} PRIVATE -fsanitize=fuzzer)
        list(APPEND KW7_FUZZERS kw7_fuzz_${name})
    endforeach()
    add_custom_target(kw7_fuzzers DEPENDS ${KW7_FUZZERS})
endif()
