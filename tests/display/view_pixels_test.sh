#!/bin/sh
# The views as a person sees them: the demo host runs on the virtual display
# against the stand-in runtime with its two views side by side, and the
# screen's pixels must show each view's light page in its own half, the host's
# own dark background in the strip between them, and that background where a
# view no longer is after a resize.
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
# In a 640x400 client area the left view takes x 0-315, the host's strip
# 316-323, the right view 324-639; after a resize the views follow the same
# layout, from x 400 on for an 800x500 area.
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
views_ready() { said "left: view ready" && said "right: view ready"; }
views_ready_or_gone() { views_ready || ! host_alive; }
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

within 60 views_ready_or_gone && views_ready || fail "the two views did not come up"
within 20 window_listed || fail "no X window titled '$TITLE'"
[ "$(client_area | cut -d' ' -f3,4)" = "640 400" ] || fail "client area is not 640x400: $(client_area)"

# Each view fills its half: its page at the corners of that half below the
# title band; the host's background between them.
within 20 screen_shows $VIEW 8,392 307,392 150,300 307,60 ||
  fail "the left view's page is not in the left half"
within 20 screen_shows $VIEW 332,392 631,392 480,300 631,60 ||
  fail "the right view's page is not in the right half"
within 20 screen_shows $HOST 316,60 319,200 323,392 || fail "no host background between the two views"

# Smaller views: each inside its new rectangle at its half's corner (left at
# 0,0, right at 324,0); the host's background where they were before.
send "resize-view 200 150" "right: webview2_view_set_bounds(324, 0, 200, 150) -> 0x00000000"
said "left: webview2_view_set_bounds(0, 0, 200, 150) -> 0x00000000" || fail "the left view was not resized"
within 20 screen_shows $VIEW 8,142 191,142 332,142 515,142 ||
  fail "the views' pages are not inside their new 200x150 rectangles"
within 20 screen_shows $HOST 210,100 100,160 300,392 540,100 430,160 631,392 ||
  fail "the views still show outside their new 200x150 rectangles"

# The window grows and the host places the views with it (WM_SIZE): each
# reaches the new corners of its half.
send "resize-window 800 500" "client area: screen .* size 800x500"
within 20 said "right: webview2_view_set_bounds(404, 0, 396, 500) -> 0x00000000" ||
  fail "the host did not place the views on WM_SIZE"
within 20 screen_shows $VIEW 8,492 387,492 412,492 791,492 700,300 ||
  fail "the views did not follow the window to 800x500"
within 20 screen_shows $HOST 398,300 || fail "no host background between the two views at 800x500"

send "close" "views destroyed"
wait "$host"
rc=$?
host=""
[ $rc -eq 0 ] || fail "demo host exited with $rc"
within 20 window_gone || fail "the host window is still on the screen after it closed"
echo "view pixels: both views placed, resized and gone as expected"
