# KW7_SANITIZE: empty, "address,undefined" or "thread". Applied to everything we compile,
# JUCE's modules included, so a race or overflow inside a callback is seen too.
set(KW7_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(KW7_SANITIZE)
    add_compile_options(-fsanitize=${KW7_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${KW7_SANITIZE})
    add_compile_definitions(KW7_SANITIZED=1)
    # Which one, for the tests that slow down or scale their work under it.
    if(KW7_SANITIZE MATCHES "thread")
        add_compile_definitions(KW7_SANITIZED_THREAD=1)
    endif()
    if(KW7_SANITIZE MATCHES "address")
        add_compile_definitions(KW7_SANITIZED_ADDRESS=1)
    endif()
endif()

# KW7_FUZZ (clang only): everything is compiled with libFuzzer's coverage instrumentation, so one
# build serves both the sanitizer suite and the fuzzing programs (cmake/Fuzz.cmake).
option(KW7_FUZZ "Build the libFuzzer programs (clang)" OFF)
if(KW7_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KW7_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
