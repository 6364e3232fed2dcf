#!/bin/sh
# The commands' --help: ./scripts/test.sh and ./scripts/demo.sh print their
# usage and exit 0 at once, starting none of their phases (each announces
# itself with a line starting "=="); test.sh refuses an option it does not
# know instead of starting a run; and every option demo_host --help lists is
# in demo.sh's list too, since demo.sh passes those options on to the host.
#
#   help_texts_test.sh SOURCE_DIR WINE_RUN BIN_DIR
set -u
src=$1
wine_run=$2
bin=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

for script in test.sh demo.sh; do
  for flag in --help -h; do
    out=$("$src/scripts/$script" "$flag" 2>&1)
    rc=$?
    [ $rc -eq 0 ] || fail "$script $flag exited with $rc"
    printf '%s\n' "$out" | grep -q '^usage: ' || fail "$script $flag printed no usage"
    if printf '%s\n' "$out" | grep -q '^=='; then
      fail "$script $flag started a phase:"
      printf '%s\n' "$out"
    fi
  done
done
"$src/scripts/test.sh" --no-such-option >/dev/null 2>&1
rc=$?
[ $rc -eq 64 ] || fail "test.sh --no-such-option exited with $rc, not 64"

host=$("$wine_run" "$bin/demo_host.exe" --help | tr -d '\r')
options=$(printf '%s\n' "$host" | sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "demo_host --help listed no option: $host"
demo=$("$src/scripts/demo.sh" --help)
for option in $options; do
  printf '%s\n' "$demo" | grep -q -- "$option" || fail "demo.sh --help does not list $option, which it passes on to the demo host"
done
[ $status -ne 0 ] || echo "every --help lists its options; demo.sh's lists the demo host's:" $options
exit $status
