#!/bin/sh
# The main job: installs what is missing, builds the DLL, the demo host and the
# stand-in runtime, lays the stand-in out in the Wine prefix as an installed
# per-machine stable runtime, and runs the demo host against it.
#
#   ./scripts/demo.sh [demo_host options]   (default: a short scripted run)
set -e
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target norvale_webview2 demo_host webview2_doctor stand_in_runtimes

run=build/wine-run.sh
# A prefix of the demo's own: the runtime it installs stays out of the
# registry the tests use.
export NORVALE_WINE_PREFIX="$(pwd)/build/demo-wineprefix"
version=120.0.2210.91
root='C:\Program Files (x86)\Norvale\StandInRuntime\Application'
# The prefix is booted by the first run; ask it where C: lives.
$run cmd /c exit >/dev/null 2>&1 || true
drive_c="$NORVALE_WINE_PREFIX/drive_c"
dest="$drive_c/Program Files (x86)/Norvale/StandInRuntime/Application/$version/EBWebView/x64"
mkdir -p "$dest"
cp build/bin/stand_in/normal/EmbeddedBrowserWebView.dll "$dest/"
$run reg add 'HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v EBWebView /d "$root\\$version" /reg:32 /f >/dev/null
printf 'stand-in runtime installed per machine: %s\\%s\n\n' "$root" "$version"

echo "what the locator will choose for demo_host.exe, and why:"
$run build/bin/webview2_doctor.exe --exe demo_host.exe || true
echo

if [ $# -eq 0 ]; then
  set -- --url https://example.org/ --navigate https://example.org/next --script "document.title" --exit-after 1500
fi
echo "running: demo_host $*"
$run build/bin/demo_host.exe "$@"
