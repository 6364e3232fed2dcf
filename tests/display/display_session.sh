#!/bin/sh
# The virtual display the display tests run on, and the Wine prefix of their
# own that draws on it (X11 driver), so the rest of the bench keeps its null
# driver and its registry.
#
#   display_session.sh start|stop DIR WINE_RUN
#
# start: an Xvfb on a display number it picks itself (written to
#        DIR/display), a booted prefix DIR/wineprefix and its wineserver.
# stop:  ends that wineserver and that Xvfb, by their ids; no process of the
#        session outlives it.
set -u
action=$1
dir=$2
wine_run=$3
export NORVALE_WINE_PREFIX="$dir/wineprefix" NORVALE_WINE_GRAPHICS=x11

stop() {
  if [ -f "$dir/display" ]; then
    DISPLAY=":$(cat "$dir/display")" "$wine_run" --server-stop >/dev/null 2>&1
  fi
  if [ -f "$dir/xvfb.pid" ]; then
    pid=$(cat "$dir/xvfb.pid")
    if kill "$pid" 2>/dev/null; then
      # Xvfb removes its lock and socket on the way out: wait for that.
      n=0
      while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
        sleep 0.1
        n=$((n + 1))
      done
    fi
  fi
  rm -f "$dir/display" "$dir/xvfb.pid"
}

case "$action" in
  start)
    mkdir -p "$dir"
    stop  # whatever an interrupted run left
    # -displayfd: Xvfb takes a free display number and writes it once it
    # accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display.new" >"$dir/xvfb.log" 2>&1 </dev/null &
    echo $! >"$dir/xvfb.pid"
    n=0
    until [ -s "$dir/display.new" ]; do
      if ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || [ $n -ge 200 ]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        stop
        exit 1
      fi
      sleep 0.05
      n=$((n + 1))
    done
    tr -d '\n' <"$dir/display.new" >"$dir/display"
    rm -f "$dir/display.new"
    export DISPLAY=":$(cat "$dir/display")"
    "$wine_run" --server-start
    echo "display $DISPLAY, prefix $NORVALE_WINE_PREFIX"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: display_session.sh start|stop DIR WINE_RUN" >&2
    exit 64
    ;;
esac
