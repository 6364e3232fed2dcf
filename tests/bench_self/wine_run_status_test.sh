#!/bin/sh
# The Wine bench's wrapper reports a program's own exit status: what it left
# when Wine's server killed it after it ended, the kill itself when it left
# nothing, and its exit code otherwise (through the wait helper or directly).
#   wine_run_status_test.sh WRAPPER PREFIX
# WRAPPER is a copy of wine-run.sh that runs fake_wine64.sh in place of wine64.
set -u
wrapper=$1
prefix=$2
mkdir -p "$prefix" && touch "$prefix/.norvale-ready"
export NORVALE_WINE_PREFIX="$prefix"
failures=0
# mode program expected-status expected-text-in-output (may be empty)
check() {
  if [ "$1" = helper ]; then
    output=$("$wrapper" "$2" 2>&1)
  else
    output=$("$wrapper" --reports-exit-status "$2" 2>&1)
  fi
  status=$?
  if [ "$status" -ne "$3" ]; then
    echo "FAIL: $1 $2: status $status, expected $3; output: $output"
    failures=$((failures + 1))
  elif [ -n "$4" ] && ! printf '%s' "$output" | grep -q "$4"; then
    echo "FAIL: $1 $2: output lacks \"$4\": $output"
    failures=$((failures + 1))
  else
    echo "ok: $1 $2 -> $status"
  fi
}
check helper exit:0 0 ""
check helper exit:3 3 ""
check own exit:0 0 ""
check own exit:5 5 ""
check own killed 137 ""
check own killed-after:0 0 "killed after it had ended with status 0"
check own killed-after:1 1 "ended with status 1"
# A Windows exit code gives its low byte, as Wine's own Unix exit status
# does; one whose low byte is 0 still fails.
check own killed-after:-1073741819 5 "ended with status -1073741819"
check own killed-after:256 1 "ended with status 256"
[ "$failures" -eq 0 ]
