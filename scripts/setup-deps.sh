#!/usr/bin/env bash
# Installs what KW-7 needs to build, test and run on Debian 12. Runs apt-get only when a
# package is missing, so a second run costs nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-tools
    ableton-link-dev libasio-dev libsamplerate0-dev nlohmann-json3-dev libconcurrentqueue-dev
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev librubberband-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libjack-jackd2-dev jackd2 libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
    fonts-roboto-unhinted
    clang libclang-rt-14-dev lld
    xvfb xauth xdotool imagemagick x11-utils iproute2 util-linux ccache strace
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks whether to grant real-time priority to the audio group; the tests run the
    # server without it, so answer no before the question can hold up the install.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
