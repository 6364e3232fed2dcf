#!/bin/sh
# Installs what is missing, builds everything and runs every test under Wine.
# Each phase announces itself; the steps inside print as they go.
set -e

usage() {
  cat <<'USAGE'
usage: ./scripts/test.sh [-h|--help]

Installs what is missing (scripts/bootstrap.sh, with apt-get), configures
(cmake --preset mingw, into build/), boots the build tree's Wine prefix and
starts a wineserver, builds everything (cmake --build --preset mingw) and runs
every test under Wine (ctest --preset mingw). Each phase announces itself with
a line that starts with "==". The exit status is ctest's: 0 when every test
passed.

  -h, --help   print this and exit, installing, building and running nothing

It takes no other option. To run some tests only, after one full run:
  ctest --preset mingw -R REGEX
USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  "") ;;
  *) usage >&2; exit 64 ;;
esac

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
