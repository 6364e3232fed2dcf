#!/bin/sh
# Installs what is missing, builds everything and runs every test under Wine.
# Each phase announces itself; the steps inside print as they go.
set -e
cd "$(dirname "$0")/.."
phase() { printf '\n== %s\n' "$*"; }

phase "packages: installing what is missing (scripts/bootstrap.sh)"
./scripts/bootstrap.sh

phase "configure: cmake --preset mingw"
cmake --preset mingw

# The build runs each test program once under Wine to list its tests. A
# wineserver kept up for the build makes each of those runs quick; ctest's own
# fixture ends it after the tests, and the trap if anything fails before. The
# prefixes boot while the compiler works (the first listing waits for them).
phase "Wine: the build tree's prefixes (build/wineprefix*; booted on first use, some seconds, beside the build) and their wineservers"
trap 'wait; ./build/wine-run.sh --server-stop >/dev/null 2>&1 || true' EXIT
./build/wine-run.sh --server-start &
wine_started=$!

phase "build: cmake --build --preset mingw"
cmake --build --preset mingw
wait "$wine_started"

phase "test: ctest --preset mingw"
ctest --preset mingw
