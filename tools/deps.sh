#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need.
# Only missing packages are installed, so a second run takes a moment.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config ccache lld
  libsdl2-dev libgl-dev libgl1-mesa-dri
  libluajit-5.1-dev libtinyxml2-dev libcurl4-openssl-dev
  libbox2d-dev libcgal-dev libprotobuf-dev protobuf-compiler libsqlite3-dev libmimalloc-dev
  libpng-dev zlib1g-dev libjpeg-dev libopenjp2-7-dev
  libogg-dev libvorbis-dev libspeex-dev libspeexdsp-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgmp-dev
  libfreetype-dev fonts-dejavu-core libstb-dev sound-theme-freedesktop
  clang-14 libclang-rt-14-dev lld-14 python3-clang-14 libclang1-14
  xvfb xauth xdotool x11-apps
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == *"install ok installed"* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
