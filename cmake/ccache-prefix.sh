#!/bin/sh
# ccache's prefix command (cmake/Ccache.cmake): ccache runs every compiler call through it, after
# it has hashed the call. A call that makes one of clang's relocatable precompiled headers gets
# the folder it runs in, the build folder, as clang's sysroot, so that the header writes the
# build folder's files relative to it (cmake/Precompiled.cmake); ccache leaves the path out of
# its hash, so the header made in one clone serves a clone in any other folder. Every other
# call runs as it came.
for arg in "$@"; do
    if [ "$arg" = "-relocatable-pch" ]; then
        exec "$@" -Xclang -isysroot -Xclang "$PWD"
    fi
done
exec "$@"
