#!/bin/sh
# Sets one machine policy value for one executable in a Wine prefix, and
# takes it away again leaving the registry as it was: the tests share the
# prefix's registry, and some of them expect no policy key at all.
#
#   wine_policy.sh set   WINE_RUN STATE SETTING EXE VALUE
#   wine_policy.sh clear WINE_RUN STATE
#
# "set" writes HKLM\Software\Policies\Microsoft\Edge\WebView2\SETTING, value
# EXE = VALUE, and records in the file STATE what "clear" must remove: the
# outermost key it had to create, or else the value alone.
set -u
action=$1
wine_run=$2
state=$3

case "$action" in
  set)
    setting=$4
    exe=$5
    value=$6
    key='HKLM\Software\Policies\Microsoft\Edge\WebView2\'"$setting"
    undo="value $key"
    path='HKLM\Software'
    for part in Policies Microsoft Edge WebView2 "$setting"; do
      path="$path\\$part"
      if ! "$wine_run" reg query "$path" >/dev/null 2>&1; then
        undo="key $path"
        break
      fi
    done
    printf '%s\n%s\n' "$undo" "$exe" >"$state"
    "$wine_run" reg add "$key" /v "$exe" /d "$value" /f >/dev/null
    ;;
  clear)
    [ -f "$state" ] || exit 0
    undo=$(sed -n 1p "$state")
    exe=$(sed -n 2p "$state")
    case "$undo" in
      "key "*) "$wine_run" reg delete "${undo#key }" /f >/dev/null 2>&1 ;;
      "value "*) "$wine_run" reg delete "${undo#value }" /v "$exe" /f >/dev/null 2>&1 ;;
    esac
    rm -f "$state"
    ;;
  *)
    echo "usage: wine_policy.sh set|clear WINE_RUN STATE [SETTING EXE VALUE]" >&2
    exit 64
    ;;
esac
