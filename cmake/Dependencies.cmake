# Everything comes from Debian packages; scripts/setup-deps.sh installs them.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Debian's JUCE drops the bundled codecs and image libraries: link the system ones.
pkg_check_modules(KW7_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
pkg_check_modules(KW7_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)

find_package(nlohmann_json 3 CONFIG REQUIRED)

# Ableton Link is header-only on Debian (ableton-link-dev), built on standalone asio.
find_path(KW7_LINK_INCLUDE ableton/Link.hpp REQUIRED)
find_path(KW7_ASIO_INCLUDE asio.hpp REQUIRED)
add_library(kw7_link INTERFACE)
target_include_directories(kw7_link SYSTEM INTERFACE "${KW7_LINK_INCLUDE}" "${KW7_ASIO_INCLUDE}")
target_compile_definitions(kw7_link INTERFACE LINK_PLATFORM_LINUX=1)
target_link_libraries(kw7_link INTERFACE Threads::Threads)

# moodycamel ConcurrentQueue (libconcurrentqueue-dev) is header-only.
find_path(KW7_CONCURRENTQUEUE_INCLUDE concurrentqueue/concurrentqueue.h REQUIRED)
add_library(kw7_concurrentqueue INTERFACE)
target_include_directories(kw7_concurrentqueue SYSTEM INTERFACE "${KW7_CONCURRENTQUEUE_INCLUDE}")
