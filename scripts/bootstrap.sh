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
if [ -n "$need" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing:$need"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $need
fi
