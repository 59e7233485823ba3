# The CLAP plug-in KW-7.clap: our own CLAP layer (clap/) around the shared code, built as a
# loadable module that exports nothing but clap_entry. Lands in KW-7_artefacts/<config>/CLAP/.
file(GLOB KW7_CLAP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/clap/*.cpp")
list(REMOVE_ITEM KW7_CLAP_SOURCES "${CMAKE_SOURCE_DIR}/clap/ClapEntry.cpp")

# The wrapper without the entry point, so that tests can drive it inside their own process.
add_library(kw7_clap_layer STATIC ${KW7_CLAP_SOURCES})
target_link_libraries(kw7_clap_layer PUBLIC KW-7)
kw7_unity(kw7_clap_layer BATCH 8)
kw7_precompile(kw7_clap_layer)
set_target_properties(kw7_clap_layer PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

add_library(KW-7_CLAP MODULE "${CMAKE_SOURCE_DIR}/clap/ClapEntry.cpp")
target_link_libraries(KW-7_CLAP PRIVATE kw7_clap_layer)
set_target_properties(KW-7_CLAP PROPERTIES
    OUTPUT_NAME "KW-7"
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/KW-7_artefacts/$<CONFIG>/CLAP"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/clap/exports.map")
target_link_options(KW-7_CLAP PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/clap/exports.map")
# A missing library must fail the build, not a host's dlopen. Not under clang's sanitizers:
# their runtime lives in the host program (the test host), which resolves the module's
# sanitizer calls when it loads it; the release build keeps the check.
if(NOT (KW7_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(KW-7_CLAP PRIVATE "LINKER:--no-undefined")
endif()

# Hosts look in ~/.clap and <prefix>/lib/clap.
install(TARGETS KW-7_CLAP LIBRARY DESTINATION lib/clap)

find_package(GTest REQUIRED)
find_package(X11 REQUIRED)
enable_testing()
include(GoogleTest)

# The test host: loads the built plug-in with dlopen, as a host would, and drives it through
# the ABI only. The editor checks need an X display (the test script runs CTest under xvfb-run).
file(GLOB KW7_CLAP_HOST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/clap_host/*.cpp")
add_executable(kw7_clap_host ${KW7_CLAP_HOST_SOURCES})
target_include_directories(kw7_clap_host PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(kw7_clap_host PRIVATE GTest::gtest X11::X11 Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(kw7_clap_host KW-7_CLAP)
# The tests outside the editor run in shards, gtest's own: shard i of n runs every n-th of them,
# in one process as they all ran before, so that a parallel run spreads them over its cores
# (under the sanitizers they take about three quarters of a minute in all).
set(KW7_CLAP_HOST_SHARDS 4)
math(EXPR last_shard "${KW7_CLAP_HOST_SHARDS} - 1")
foreach(shard RANGE ${last_shard})
    add_test(NAME clap_host_shard_${shard} COMMAND kw7_clap_host "$<TARGET_FILE:KW-7_CLAP>" "--gtest_filter=-*Editor*:*SmallDisk*")
    set_tests_properties(clap_host_shard_${shard} PROPERTIES TIMEOUT 600
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${KW7_CLAP_HOST_SHARDS};GTEST_SHARD_INDEX=${shard}")
endforeach()
add_test(NAME clap_host_editor COMMAND kw7_clap_host "$<TARGET_FILE:KW-7_CLAP>" "--gtest_filter=*Editor*:-*SmallDisk*")
set_tests_properties(clap_host_editor PROPERTIES TIMEOUT 600)

# Saving onto a full disk: a tmpfs of 1 MiB mounted in a mount namespace of the test's own, so
# the machine's mounts never see it. Needs root (as in CI). A skipped test in there means the
# disk was not set up (or, for the editor, no display): that fails the entry. The tests with an
# editor run in an entry of their own, so that the leak check can be left off for them alone.
function(kw7_add_small_disk_test name filter)
    add_test(NAME ${name}
        COMMAND unshare -m sh -c "d=$(mktemp -d) && mount -t tmpfs -o size=1m kw7-small-disk \"$d\" && KW7_SMALL_DISK=\"$d\" \"$0\" \"$1\" --gtest_filter=\"$2\"; r=$?; umount \"$d\"; rmdir \"$d\"; exit $r"
                "$<TARGET_FILE:kw7_clap_host>" "$<TARGET_FILE:KW-7_CLAP>" "${filter}")
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
kw7_add_small_disk_test(clap_host_small_disk_in_private_mount_namespace "*SmallDisk*:-*SmallDiskEditor*")
kw7_add_small_disk_test(clap_host_small_disk_editor_in_private_mount_namespace "*SmallDiskEditor*")
if(KW7_SANITIZE)
    # The editor attaches an OpenGL context, and JUCE 7.0.5 never frees the X visual that
    # glXGetVisualFromFBConfig returns (juce_OpenGL_linux_X11.h); Mesa's driver, unloaded with
    # the display, owns the rest. Leaks are checked in every other part of the host.
    set_tests_properties(clap_host_editor clap_host_small_disk_editor_in_private_mount_namespace
        PROPERTIES ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
endif()

# The library exports the entry point and nothing else of ours.
add_test(NAME clap_exports_only_clap_entry
    COMMAND sh -c "nm -D --defined-only \"$0\" | awk '{ print $3 }'" "$<TARGET_FILE:KW-7_CLAP>")
set_tests_properties(clap_exports_only_clap_entry PROPERTIES PASS_REGULAR_EXPRESSION "^clap_entry[\r\n]*$")

# The wrapper in-process, where the processor behind it can be looked at.
file(GLOB KW7_CLAP_WRAPPER_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/clap_wrapper/*.cpp")
add_executable(kw7_clap_wrapper_tests ${KW7_CLAP_WRAPPER_TEST_SOURCES}
    "${CMAKE_SOURCE_DIR}/tests/clap_host/HostedPlugin.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
target_include_directories(kw7_clap_wrapper_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/clap_host")
target_link_libraries(kw7_clap_wrapper_tests PRIVATE kw7_clap_layer GTest::gtest)
kw7_precompile(kw7_clap_wrapper_tests <gtest/gtest.h>)
gtest_discover_tests(kw7_clap_wrapper_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
