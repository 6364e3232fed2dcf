#!/bin/sh
# Stands in for wine64 behind a copy of the Wine bench's wrapper, so that the
# wrapper's reading of exit statuses can be checked without Wine. The program
# it is asked to run says what happens:
#   exit:N            leaves with N
#   killed            is killed (SIGKILL) before it could leave a status
#   killed-after:N    leaves N in the status file the wrapper named, as the
#                     test programs do as their last act, and is then killed,
#                     as Wine's server kills a process slow to leave
# The wrapper's wait helper, when it comes first, is passed over.
case "$1" in
  *wine-run-wait.exe) shift ;;
esac
case "$1" in
  exit:*) exit "${1#exit:}" ;;
  killed) kill -9 $$ ;;
  killed-after:*)
    file=$(printf '%s' "${NORVALE_EXIT_STATUS_FILE#Z:}" | tr '\\' /)
    printf '%s\n' "${1#killed-after:}" >"$file"
    kill -9 $$ ;;
esac
echo "fake_wine64.sh: unknown program $1" >&2
exit 99
