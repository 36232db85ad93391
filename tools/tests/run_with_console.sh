#!/bin/sh
# Runs a Windows test program under Wine with a console of its own: Wine gives
# a console only to a program started from a terminal, and console control
# events (Ctrl-C, Ctrl-Break) reach a process only through a console. `script`
# makes the terminal; the program's output goes to a file, shown afterwards,
# so that the console's own redrawing stays out of it.
#   run_with_console.sh WINE_RUN PROGRAM [ARGS...]
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
command=""
for arg in "$@"; do
  command="$command '$(printf '%s' "$arg" | sed "s/'/'\\\\''/g")'"
done
script -qec "$command >'$log' 2>&1" /dev/null </dev/null >/dev/null
status=$?
cat "$log"
exit $status
