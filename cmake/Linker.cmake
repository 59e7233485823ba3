# lld (Debian's lld) links every program and library, several times faster than the default
# linker; the links of the sanitizer builds' large test programs are a good part of what
# remains of a build that ccache already has. Without it, the default linker.
option(KW7_USE_LLD "Link with lld when it is installed" ON)
if(KW7_USE_LLD)
    find_program(KW7_LLD ld.lld)
    if(KW7_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()
