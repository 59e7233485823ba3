# KW7_SANITIZE: empty, "address,undefined" or "thread". Applied to everything we compile,
# JUCE's modules included, so a race or overflow inside a callback is seen too.
set(KW7_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(KW7_SANITIZE)
    add_compile_options(-fsanitize=${KW7_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${KW7_SANITIZE})
    add_compile_definitions(KW7_SANITIZED=1)
endif()
