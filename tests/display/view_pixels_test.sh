#!/bin/sh
# The view as a person sees it: the demo host runs on the virtual display
# against the stand-in runtime, and the screen's pixels must show the view's
# light page where the view was placed and the host's own dark background
# where the view no longer is after a resize.
#
#   view_pixels_test.sh DIR WINE_RUN BIN_DIR
#
# DIR holds the display session (display_session.sh start); BIN_DIR the demo
# host, the DLL and the stand-in runtime.
set -u
dir=$1
wine_run=$2
bin=$3
work="$dir/view_pixels"
export NORVALE_WINE_PREFIX="$dir/wineprefix" NORVALE_WINE_GRAPHICS=x11
export DISPLAY=":$(cat "$dir/display")"

VIEW=F4F7FB   # the stand-in view's background
HOST=3A3F47   # the demo host's background
TITLE="norvale_webview2 demo host"

# The stand-in runtime, registered per machine as the stable channel in the
# display session's own prefix (a Wine process runs at high integrity, where
# the environment variables that name a folder are ignored).
rm -rf "$work"
version=120.0.2210.91
mkdir -p "$work/runtime/$version/EBWebView/x64"
cp "$bin/stand_in/normal/EmbeddedBrowserWebView.dll" "$work/runtime/$version/EBWebView/x64/"
"$wine_run" reg add 'HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v EBWebView /d "Z:$(printf '%s' "$work/runtime/$version" | tr / '\\')" /reg:32 /f >/dev/null ||
  { echo "FAIL: could not register the stand-in runtime"; exit 1; }

host=""
fail() {
  echo "FAIL: $*"
  echo "--- demo host output:"
  cat "$work/host.out" 2>/dev/null
  if [ -f "$work/last.xwd" ]; then
    convert xwd:"$work/last.xwd" "$work/last.png" 2>/dev/null && echo "--- last screen: $work/last.png"
  fi
  exit 1
}
cleanup() {
  exec 3>&- 2>/dev/null
  # The host is ours: end it if a failure left it running.
  [ -n "$host" ] && kill "$host" 2>/dev/null
  rm -f "$work/commands"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
within() {
  deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

said() { grep -q -- "$1" "$work/host.out"; }
host_alive() { kill -0 "$host" 2>/dev/null; }
ready_or_gone() { said "view ready" || ! host_alive; }
window_listed() { xwininfo -root -tree | grep -q "\"$TITLE\""; }
window_gone() { ! window_listed; }

# The client area's last reported place on the screen: X Y W H.
client_area() {
  sed -n 's/^client area: screen \(-\{0,1\}[0-9]*\),\(-\{0,1\}[0-9]*\) size \([0-9]*\)x\([0-9]*\).*/\1 \2 \3 \4/p' \
    "$work/host.out" | tail -n 1
}

# screen_shows COLOUR X,Y ... : a fresh screen grab has COLOUR at each point,
# given relative to the client area.
screen_shows() {
  colour=$1
  shift
  set -- $(client_area) "$@"
  ox=$1
  oy=$2
  shift 4
  format=""
  for point in "$@"; do
    format="$format%[hex:p{$((ox + ${point%,*})),$((oy + ${point#*,}))}] "
  done
  xwd -root -silent >"$work/last.xwd" || return 1
  seen=$(convert xwd:"$work/last.xwd" -format "$format" info:) || return 1
  for value in $seen; do
    [ "$value" = "$colour" ] || return 1
  done
}

# A command, then the line of output that shows it was carried out.
send() {
  printf '%s\n' "$1" >&3
  within 20 said "$2" || fail "no '$2' after '$1'"
}

mkfifo "$work/commands"
"$wine_run" --direct "$bin/demo_host.exe" --size 640x400 --url https://pixels.example/ --commands \
  <"$work/commands" >"$work/host.out" 2>&1 &
host=$!
exec 3>"$work/commands"

within 60 ready_or_gone && said "view ready" || fail "the view did not come up"
within 20 window_listed || fail "no X window titled '$TITLE'"
[ "$(client_area | cut -d' ' -f3,4)" = "640 400" ] || fail "client area is not 640x400: $(client_area)"

# The view fills the client area: its page at the corners below the title band.
within 20 screen_shows $VIEW 8,392 631,392 320,200 631,60 ||
  fail "the view's page is not where the view was placed (whole client area)"

# A smaller view: still there inside its new rectangle; the host's background
# where it was before.
send "resize-view 300 200" "webview2_resize(300, 200) -> 0x00000000"
within 20 screen_shows $VIEW 8,192 291,192 150,120 ||
  fail "the view's page is not inside its new 300x200 rectangle"
within 20 screen_shows $HOST 310,100 150,210 631,392 320,300 ||
  fail "the view still shows outside its new 300x200 rectangle"

# The window grows and the host resizes the view with it (WM_SIZE): the view
# reaches the new corner.
send "resize-window 800 500" "client area: screen .* size 800x500"
within 20 said "webview2_resize(800, 500) -> 0x00000000" || fail "the host did not resize the view on WM_SIZE"
within 20 screen_shows $VIEW 8,492 791,492 700,300 ||
  fail "the view did not follow the window to 800x500"

send "close" "webview2_destroy done"
wait "$host"
rc=$?
host=""
[ $rc -eq 0 ] || fail "demo host exited with $rc"
within 20 window_gone || fail "the host window is still on the screen after it closed"
echo "view pixels: placed, resized and gone as expected"
