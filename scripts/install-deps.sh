#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and `make run` need.
# Does nothing when all of them are present.
set -euo pipefail

packages=(
    cmake ninja-build g++ make pkg-config
    qt6-base-dev libgl-dev libsdl2-dev libxcb1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    xvfb xdotool x11-apps imagemagick fonts-noto-cjk
    zlib1g-dev dpkg-dev desktop-file-utils appstream x11-utils
    libpulse-dev pulseaudio pulseaudio-utils
    pipewire wireplumber pipewire-pulse
    dbus
    playerctl
    lintian
    appstream-compose
    libglib2.0-bin
    openbox
    qt6-gtk-platformtheme
    g++-mingw-w64-x86-64-posix mingw-w64-tools googletest
    wine wine64 fonts-wine nsis zip
    unzip python3
    at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
