# Build-time values for the diagnostics text: source revision, branch, build machine, compiler.
find_package(Git QUIET)
set(KW7_GIT_REVISION "unknown")
set(KW7_GIT_BRANCH "unknown")
if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short HEAD
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --abbrev-ref HEAD
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rev)
        set(KW7_GIT_REVISION "${_rev}")
    endif()
    if(_branch)
        set(KW7_GIT_BRANCH "${_branch}")
    endif()
endif()
cmake_host_system_information(RESULT KW7_BUILD_HOST QUERY HOSTNAME)
configure_file("${CMAKE_SOURCE_DIR}/processor/BuildInfo.h.in" "${CMAKE_BINARY_DIR}/generated/BuildInfo.h" @ONLY)
