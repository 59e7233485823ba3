# A compiler cache that survives between builds on one machine (ccache from Debian, in the
# user's cache folder). Paths below the source tree are hashed relative to it and the build
# folder's own path is left out, so a second clone or work tree of the project in another
# folder reuses the same cached objects (clang's precompiled headers too: cmake/Precompiled.cmake
# and the prefix command cmake/ccache-prefix.sh).
option(KW7_USE_CCACHE "Compile through ccache when it is installed" ON)
if(KW7_USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(KW7_CCACHE ccache)
    if(KW7_CCACHE)
        set(KW7_CCACHE_LAUNCHER "${CMAKE_COMMAND}" -E env
            "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            "CCACHE_PREFIX=${CMAKE_SOURCE_DIR}/cmake/ccache-prefix.sh"
            "${KW7_CCACHE}")
        set(CMAKE_C_COMPILER_LAUNCHER ${KW7_CCACHE_LAUNCHER})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${KW7_CCACHE_LAUNCHER})
    endif()
endif()
