#!/bin/sh
# Installs what is missing, builds everything and runs every test under Wine.
set -e
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
cmake --preset mingw
cmake --build --preset mingw
ctest --preset mingw
