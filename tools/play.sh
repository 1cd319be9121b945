#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it on the sample content.
# With no display the game runs on SDL's offscreen driver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# The same build folder as a build by hand (README); only the game is built,
# through the compiler cache the test, bench and fuzz scripts use.
source tools/ccache.sh
cmake -S . -B build -G Ninja "${launcher[@]}" >/dev/null
cmake --build build --target tillory
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
  echo "No display: running on the offscreen video driver (Ctrl+C to stop)."
fi
exec ./build/tillory "$@"
