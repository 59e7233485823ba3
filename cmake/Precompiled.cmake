# Precompiled headers. Most of the time a product or test file takes to compile goes into
# parsing JUCE's module headers (and gtest's, for the tests): with clang, each target parses them
# once into a precompiled header that its files start from, which makes a file's compile about
# three times faster. Not with gcc: its precompiled header of these headers is near 300 MB, and
# loading it costs a file as much as parsing the headers did, so gcc builds go without.
# ccache keeps the precompiled header and the objects built with it (the sloppiness in
# cmake/Ccache.cmake; clang also has to leave the headers' modification times out of it).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(KW7_PCH_DEFAULT ON)
else()
    set(KW7_PCH_DEFAULT OFF)
endif()

# A clone in another folder (CI clones afresh, anywhere) must find the precompiled headers and
# the objects built with them in ccache too. ccache makes the paths below the source tree that
# it knows as option values relative before it hashes a command (and runs the compiler with
# them), but not a path behind -Xclang; and clang writes the absolute path of every file it
# reads into a precompiled header, and checks on every use that the header it was made from
# is still there. So, with clang:
# - the header is named with -include, which ccache makes relative, rather than behind -Xclang;
#   the file gets an extension of its own, so that the driver's -include never takes an old one
#   for the header while it is being made again (it looks for <header>.pch and <header>.gch);
# - a file uses it with -include-pch alone (the header's text is in it already);
# - it is relocatable: made through ccache, it gets the build folder as clang's sysroot from
#   ccache's prefix command (cmake/ccache-prefix.sh), after ccache has hashed the call, and
#   writes the files of the build folder (the header and its empty source file) relative to
#   it. A file that uses it has "." as the sysroot, the build folder where every compile runs,
#   and finds them in its own build folder. Without ccache the paths stay absolute. The
#   sysroot is given to clang's compiler, not its driver: on Linux it changes nothing else.
# A precompiled header made in another clone, one that is gone by now, then serves this one.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_PCH_EXTENSION .clangpch)
    set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH
        -Xclang -emit-pch -Xclang -relocatable-pch -include <PCH_HEADER> -x c++-header)
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()
option(KW7_PCH "Precompile JUCE's headers (and gtest's) for the product, tests and benchmarks" ${KW7_PCH_DEFAULT})

set(KW7_PCH_HEADERS
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_formats/juce_audio_formats.h>
    <juce_audio_devices/juce_audio_devices.h>
    <juce_gui_basics/juce_gui_basics.h>
    <algorithm> <array> <atomic> <cmath> <cstring> <functional> <limits> <memory> <optional>
    <random> <thread> <vector>)

# JUCE's module sources set configuration macros before they include their own headers, so a
# header included ahead of them would be compiled with the wrong configuration.
file(GLOB KW7_JUCE_MODULE_SOURCES "${JUCE_MODULES_DIR}/*/*.cpp")
set_source_files_properties(${KW7_JUCE_MODULE_SOURCES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

# kw7_precompile(<target> [more headers...]): the target's own files start from the shared
# headers plus the ones given. kw7_precompile(<target> REUSE_FROM <other>): from the other
# target's precompiled header, which needs the same compile flags. A file of ours that sets one
# of JUCE's configuration macros (JUCE_GUI_BASICS_INCLUDE_XHEADERS, say) is compiled without
# the precompiled header, for the same reason as JUCE's module sources.
function(kw7_precompile target)
    if(NOT KW7_PCH)
        return()
    endif()
    if(ARGV1 STREQUAL "REUSE_FROM")
        target_precompile_headers(${target} REUSE_FROM ${ARGV2})
    else()
        target_precompile_headers(${target} PRIVATE ${KW7_PCH_HEADERS} ${ARGN})
    endif()
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp" "SHELL:-Xclang -isysroot -Xclang .")
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        if(NOT IS_ABSOLUTE "${source}")
            set(source "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
        endif()
        file(STRINGS "${source}" configures REGEX "^[ \t]*#[ \t]*define[ \t]+JUCE_" LIMIT_COUNT 1)
        if(configures)
            set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()
