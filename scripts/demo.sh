#!/bin/bash
# The main job: installs what is missing, builds the DLL, the demo host and the
# stand-in runtime, lays the stand-in out in a Wine prefix of the demo's own as
# an installed per-machine stable runtime, and runs the demo host against it.
# Options: see usage() below, or ./scripts/demo.sh --help.
set -e
cd "$(dirname "$0")/.."

usage() {
  cat <<'USAGE'
usage: ./scripts/demo.sh [--screenshot FILE.png] [--exit-after MS] [demo_host options]

Builds the DLL, the demo host and the stand-in runtime, installs the stand-in
in a Wine prefix of the demo's own as the per-machine stable runtime, shows
what the doctor says the locator will choose, and runs the demo host, which
shows two views side by side in its window, each talking with its own page.

  --screenshot FILE.png  run on a virtual X display of its own and write a
                         picture of the host window, both views in it, to
                         FILE.png
  --exit-after MS        close the host after MS milliseconds
  -h, --help             print this and exit, building nothing

With a display ($DISPLAY) the window stays until it is closed or --exit-after
runs out; with neither, a short scripted run without a window on screen.

Any other option goes to the demo host (default: --url https://example.org/
--navigate https://example.org/next --script document.title --size 960x520):

  --url URL              the address both views start at
  --navigate URL         an address to navigate each view to once it is
                         ready, before its page made from HTML text is shown
  --script TEXT          the script run on each view's page; its result is
                         printed
  --message JSON         the message posted to each view's page, which
                         answers it (default {"hello":"left"} and
                         {"hello":"right"})
  --size WxH             the window's client area in pixels
  --exit-when-done       close the window once both views' script results and
                         pages' answers have arrived ("exchange done")
  --commands             also take commands from standard input, one a line,
                         carried out on both views (resize-view W H,
                         resize-window W H, navigate URL, script TEXT,
                         eval TEXT, post JSON, close)
  --fail-creation HRESULT
                         ask the stand-in runtime to fail the creation after
                         the create calls returned; on_failed prints it
  --fail-process KIND    ask the stand-in runtime for a browser process failure
                         of KIND (0, 1 or 2) after the first navigation;
                         on_failed prints it

build/bin/demo_host.exe --help (under Wine) says more about each, and about
the commands and the exit status; docs/test-double.md tells what the stand-in
runtime answers.
USAGE
}

screenshot=""
exit_after=""
host_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot=${2:?--screenshot needs a file name}; shift 2 ;;
    --exit-after) exit_after=${2:?--exit-after needs milliseconds}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) host_args+=("$1"); shift ;;
  esac
done
if [ ${#host_args[@]} -eq 0 ]; then
  host_args=(--url https://example.org/ --navigate https://example.org/next --script "document.title" --size 960x520)
fi

echo "== packages: installing what is missing (scripts/bootstrap.sh)"
./scripts/bootstrap.sh
echo "== configure: cmake --preset mingw"
cmake --preset mingw >/dev/null
echo "== build: the DLL, the demo host, the doctor and the stand-in runtime"
cmake --build --preset mingw --target norvale_webview2 demo_host webview2_doctor stand_in_runtimes

run="$(pwd)/build/wine-run.sh"
title="norvale_webview2 demo host"
# Prefixes of the demo's own: the runtime it installs stays out of the
# registry the tests use. One draws nowhere, one draws on an X display.
if [ -n "$screenshot" ] || [ -n "${DISPLAY:-}" ]; then
  export NORVALE_WINE_PREFIX="$(pwd)/build/demo-x11-wineprefix" NORVALE_WINE_GRAPHICS=x11
else
  export NORVALE_WINE_PREFIX="$(pwd)/build/demo-wineprefix" NORVALE_WINE_GRAPHICS=null
  [ -n "$exit_after" ] || exit_after=1500
fi
[ -z "$exit_after" ] || host_args+=(--exit-after "$exit_after")

work=""
xvfb=""
host=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -z "$host" ] || kill "$host" 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    "$run" --server-stop >/dev/null 2>&1 || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$screenshot" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/norvale-demo.XXXXXX")
  # Xvfb takes a free display number and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$work/display")"
fi

version=120.0.2210.91
root='C:\Program Files (x86)\Norvale\StandInRuntime\Application'
echo "== Wine: the demo's prefix ($NORVALE_WINE_PREFIX; booted on first use, some seconds)"
# The prefix is booted by the first run; ask it where C: lives.
"$run" cmd /c exit >/dev/null 2>&1 || true
drive_c="$NORVALE_WINE_PREFIX/drive_c"
dest="$drive_c/Program Files (x86)/Norvale/StandInRuntime/Application/$version/EBWebView/x64"
mkdir -p "$dest"
cp build/bin/stand_in/normal/EmbeddedBrowserWebView.dll "$dest/"
"$run" reg add 'HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v EBWebView /d "$root\\$version" /reg:32 /f >/dev/null
printf 'stand-in runtime installed per machine: %s\\%s\n\n' "$root" "$version"

echo "what the locator will choose for demo_host.exe, and why:"
"$run" build/bin/webview2_doctor.exe --exe demo_host.exe || true
echo

echo "running: demo_host ${host_args[*]}"
if [ -z "$screenshot" ]; then
  if [ "$NORVALE_WINE_GRAPHICS" = x11 ]; then
    "$run" --direct build/bin/demo_host.exe "${host_args[@]}"
  else
    "$run" build/bin/demo_host.exe "${host_args[@]}"
  fi
  exit $?
fi

# Screenshot: the host takes commands on its standard input, so it stays up
# until the picture is taken and then closes as a user would close it.
mkfifo "$work/commands"
"$run" --direct build/bin/demo_host.exe "${host_args[@]}" --commands <"$work/commands" >"$work/host.out" 2>&1 &
host=$!
exec 3>"$work/commands"

waited() {  # waited SECONDS COMMAND...: true once COMMAND succeeds
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# Ready for the picture once the host and both pages have talked (or it failed).
ready() { grep -q '^exchange done' "$work/host.out" || grep -q 'failed\|did not come up' "$work/host.out"; }
listed() { xwininfo -root -tree | grep -q "\"$title\""; }
# The picture is taken once two grabs a moment apart are the same: the host
# has painted what its last steps changed.
settled() {
  xwd -root -silent >"$work/b.xwd"
  if [ -f "$work/a.xwd" ] && cmp -s "$work/a.xwd" "$work/b.xwd"; then return 0; fi
  mv "$work/b.xwd" "$work/a.xwd"
  sleep 0.3
  return 1
}

waited 60 ready || { cat "$work/host.out"; echo "the demo host did not get ready" >&2; exit 1; }
cat "$work/host.out"
for view in left right; do
  grep -q "^$view: view ready" "$work/host.out" || { echo "the $view view did not come up" >&2; exit 1; }
done
waited 20 listed || { echo "no window titled '$title' on $DISPLAY" >&2; exit 1; }
waited 20 settled || { echo "the screen did not settle" >&2; exit 1; }

# The host window's place on the screen, frame included.
info=$(xwininfo -name "$title")
x=$(printf '%s\n' "$info" | sed -n 's/.*Absolute upper-left X: *//p')
y=$(printf '%s\n' "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
w=$(printf '%s\n' "$info" | sed -n 's/.*Width: *//p')
h=$(printf '%s\n' "$info" | sed -n 's/.*Height: *//p')
mkdir -p "$(dirname "$screenshot")"
convert xwd:"$work/a.xwd" -crop "${w}x${h}+${x}+${y}" +repage "$screenshot"
echo "screenshot of the host window (${w}x${h}) written to $screenshot"

exec 3>&-
wait "$host"
status=$?
host=""
sed -n '/: webview2_view_destroy/,$p' "$work/host.out"
exit $status
