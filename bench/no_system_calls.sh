#!/usr/bin/env bash
# Shows that logging, filtering and draining make no system call: strace counts
# the same system calls for a run of N calls of each kind as for a run of none.
# usage: no_system_calls.sh <tamsel-bench> [N]
set -euo pipefail
bench=$1
calls=${2:-1000000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
  strace -f -c -o "$out/$1.txt" "$bench" --probe-calls="$1" >/dev/null
  awk '$NF == "total" { print $4 }' "$out/$1.txt"  # % time, seconds, usecs/call, calls
}
none=$(count 0)
many=$(count "$calls")
echo "system calls of the whole process: $none with no calls, $many with $calls calls of each kind"
if [ "$many" -ne "$none" ]; then
  echo "the calls made system calls:"
  cat "$out/$calls.txt"
  exit 1
fi
