find_package(GTest REQUIRED)

file(GLOB KW7_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
file(GLOB KW7_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
add_executable(kw7_tests ${KW7_TEST_SOURCES} ${KW7_TEST_SUPPORT_SOURCES})
target_link_libraries(kw7_tests PRIVATE KW-7 GTest::gtest GTest::gmock)
target_include_directories(kw7_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
kw7_precompile(kw7_tests <gtest/gtest.h>)
kw7_unity(kw7_tests BATCH 8)

# Each test runs in its own process so that process-wide objects start fresh; the
# test main points XDG_CONFIG_HOME at a temporary folder.
include(GoogleTest)

# What the ThreadSanitizer stage runs (gtest filters): the concurrency tests (and the allocation
# counter's own, which counts through the runtime's hooks there), the Link tests in their private
# network namespace, and the soak of every thread.
set(KW7_CONCURRENCY_TESTS "AllocationCounter.*:EngineStress.*:LoopersTogetherStress.*:PedalInputThreads.*:*.PluginLoggerThreads*:PluginStateThreads.*:*OverdubWithoutWorkingCopy.*")
set(KW7_LINK_NETNS_TESTS "*LinkNetns.*")
set(KW7_SOAK_TESTS "Soak.*")

# The arguments of every X server a test entry starts for itself. -noreset: Xvfb that resets when
# its last client leaves closes the connections of programs that are just starting, and those
# die of SIGPIPE (tests/x_display_keeps_starting_clients.sh).
set(KW7_XVFB_ARGS "-screen 0 1920x1080x24 -noreset")

if(KW7_SANITIZE MATCHES "thread")
    # A thread-sanitized tree is there for that stage: its program, kw7_thread_tests, is built
    # from the test files that hold those tests only, and CTest knows it alone, labelled
    # "concurrency" and "soak". kw7_tests still builds here, for running any test by hand.
    # Which files hold which tests is read at configure time, so an edit of any test file
    # configures the tree again.
    set(thread_filter "${KW7_CONCURRENCY_TESTS}:${KW7_LINK_NETNS_TESTS}:${KW7_SOAK_TESTS}")
    string(REPLACE "." "\\." thread_regex "${thread_filter}")
    string(REPLACE "*" ".*" thread_regex "${thread_regex}")
    string(REPLACE "?" "." thread_regex "${thread_regex}")
    string(REPLACE ":" "$|^" thread_regex "^${thread_regex}$")
    set(thread_sources "")
    foreach(source IN LISTS KW7_TEST_SOURCES)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
        file(STRINGS "${source}" declarations REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\(")
        foreach(declaration IN LISTS declarations)
            if(declaration MATCHES "\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
                if("${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" MATCHES "${thread_regex}")
                    list(APPEND thread_sources "${source}")
                    break()
                endif()
            endif()
        endforeach()
    endforeach()
    add_executable(kw7_thread_tests ${thread_sources} ${KW7_TEST_SUPPORT_SOURCES})
    target_link_libraries(kw7_thread_tests PRIVATE KW-7 GTest::gtest GTest::gmock)
    target_include_directories(kw7_thread_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    kw7_precompile(kw7_thread_tests <gtest/gtest.h>)
    kw7_unity(kw7_thread_tests BATCH 8)
    gtest_discover_tests(kw7_thread_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "${KW7_CONCURRENCY_TESTS}"
        PROPERTIES TIMEOUT 600 LABELS concurrency)
    gtest_discover_tests(kw7_thread_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "${KW7_SOAK_TESTS}"
        PROPERTIES TIMEOUT 600 LABELS soak)
    set(KW7_LINK_NETNS_PROGRAM kw7_thread_tests)
else()
    # The editor's keyboard tests need the keyboard focus of their window for their whole run;
    # on the display the rest of the suite shares, a window another test brings to the front
    # takes it away mid-test. They run on an X display of their own instead.
    gtest_discover_tests(kw7_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-EditorInput.*" PROPERTIES TIMEOUT 300)
    set(KW7_LINK_NETNS_PROGRAM kw7_tests)
endif()
add_test(NAME editor_keyboard_input_on_a_display_of_its_own
    COMMAND xvfb-run -a -s "${KW7_XVFB_ARGS}" "$<TARGET_FILE:kw7_tests>" "--gtest_filter=EditorInput.*")
# Each entry that starts an X display of its own takes this lock: two servers started at once
# could pick the same display number.
set_tests_properties(editor_keyboard_input_on_a_display_of_its_own PROPERTIES TIMEOUT 300 RESOURCE_LOCK x_display_of_its_own)

# A test program held up in its start while the display's last other client leaves keeps its
# connection on the servers the tests use (and is ended by SIGPIPE on one that resets).
add_test(NAME x_display_keeps_starting_clients
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/x_display_keeps_starting_clients.sh" "${CMAKE_SOURCE_DIR}" "$<TARGET_FILE:kw7_tests>" "${KW7_XVFB_ARGS}")
set_tests_properties(x_display_keeps_starting_clients PROPERTIES TIMEOUT 120 RESOURCE_LOCK x_display_of_its_own)

# A closure that does not fit the main-thread queue must be a compile error.
add_library(kw7_closure_too_large OBJECT EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/tests/compile/ClosureTooLarge.cpp")
target_link_libraries(kw7_closure_too_large PRIVATE KW-7)
add_test(NAME closure_too_large_does_not_compile
    COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target kw7_closure_too_large)
set_tests_properties(closure_too_large_does_not_compile PROPERTIES PASS_REGULAR_EXPRESSION "must fit in 256 bytes")

# The standalone program starts under X, logs, keeps running and exits cleanly.
add_test(NAME standalone_starts_logs_and_exits
    COMMAND xvfb-run -a -s "${KW7_XVFB_ARGS}" bash "${CMAKE_SOURCE_DIR}/tests/standalone_smoke.sh" "$<TARGET_FILE:KW-7_Standalone>")
set_tests_properties(standalone_starts_logs_and_exits PROPERTIES TIMEOUT 120 RESOURCE_LOCK x_display_of_its_own)

# Tests that switch Ableton Link on run only in a private network namespace holding nothing
# but loopback, never in the machine's own: Link announces itself on every interface. sysfs
# is mounted again so that it shows the new namespace. Needs root (as in CI). A skipped test
# in there means the namespace check failed: that fails the entry.
add_test(NAME link_in_private_network_namespace
    COMMAND unshare -n -m sh -c "mount -t sysfs sysfs /sys && ip link set lo up && KW7_PRIVATE_NETNS=1 \"$0\" --gtest_filter='${KW7_LINK_NETNS_TESTS}'"
            "$<TARGET_FILE:${KW7_LINK_NETNS_PROGRAM}>")
set_tests_properties(link_in_private_network_namespace PROPERTIES TIMEOUT 600 LABELS concurrency FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# Without a display, or without an audio device, the standalone program says so plainly.
add_test(NAME standalone_tells_what_is_missing
    COMMAND xvfb-run -a -s "${KW7_XVFB_ARGS}" bash "${CMAKE_SOURCE_DIR}/tests/standalone_tells_what_is_missing.sh" "$<TARGET_FILE:KW-7_Standalone>")
set_tests_properties(standalone_tells_what_is_missing PROPERTIES TIMEOUT 120 RESOURCE_LOCK x_display_of_its_own)

# A window closed at its largest size on a large screen reopens whole on a smaller one.
# The standalone program restores its last state at start: hostile states, loop files and
# settings files never stop it from starting.
add_test(NAME standalone_survives_hostile_files_at_start
    COMMAND xvfb-run -a -s "${KW7_XVFB_ARGS}" bash "${CMAKE_SOURCE_DIR}/tests/standalone_hostile_start.sh" "$<TARGET_FILE:KW-7_Standalone>")
set_tests_properties(standalone_survives_hostile_files_at_start PROPERTIES TIMEOUT 120 RESOURCE_LOCK x_display_of_its_own)

add_test(NAME standalone_window_fits_its_screen
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/standalone_fits_screen.sh" "$<TARGET_FILE:KW-7_Standalone>")
set_tests_properties(standalone_window_fits_its_screen PROPERTIES TIMEOUT 120 RESOURCE_LOCK x_display_of_its_own)

# The standalone program played end to end on a JACK server the test starts itself: a small
# JACK client of the test feeds it noise and captures what it plays while xdotool presses its
# buttons under Xvfb. It runs alone: a starved audio graph would only measure the machine.
pkg_check_modules(KW7_JACK_RIG_DEPS REQUIRED IMPORTED_TARGET jack fftw3f)
file(GLOB KW7_JACK_RIG_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/jack_rig/*.cpp")
add_executable(kw7_jack_rig ${KW7_JACK_RIG_SOURCES})
target_link_libraries(kw7_jack_rig PRIVATE PkgConfig::KW7_JACK_RIG_DEPS Threads::Threads)
add_test(NAME standalone_plays_loops_on_jack
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/standalone_jack_e2e.sh" "$<TARGET_FILE:KW-7_Standalone>" "$<TARGET_FILE:kw7_jack_rig>")
set_tests_properties(standalone_plays_loops_on_jack PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
