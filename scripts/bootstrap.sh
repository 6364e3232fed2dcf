#!/bin/sh
# Installs what the cross build and the Wine bench need, when it is missing.
set -e
need=""
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64-posix"
[ -x /usr/lib/wine/wine64 ] || need="$need wine64 wine"
command -v wine >/dev/null 2>&1 || need="$need wine"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
# The doctor writes JSON, and its tests read it, with this header-only library.
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
# The display tests and the demo's screenshot: a virtual X display, its window
# list and screen dump, a PNG writer (the real one in /usr/bin, whatever else
# is called convert on PATH), and Wine's own fonts (readable text, caption
# buttons).
command -v Xvfb >/dev/null 2>&1 || need="$need xvfb"
command -v xwd >/dev/null 2>&1 || need="$need x11-apps"
command -v xwininfo >/dev/null 2>&1 || need="$need x11-utils"
[ -x /usr/bin/convert ] || need="$need imagemagick"
[ -f /usr/share/wine/fonts/marlett.ttf ] || need="$need fonts-wine"
# The Node.js example fetches its Windows runtime and koffi with npm.
command -v npm >/dev/null 2>&1 || need="$need npm"
if [ -n "$need" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing:$need"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $need
fi
