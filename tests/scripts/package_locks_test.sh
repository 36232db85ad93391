#!/usr/bin/env bash
# scripts/lib/common.sh's ensure_packages while another package manager holds
# a lock (unattended upgrades on a fresh machine): it says that it waits, waits
# for the lock before apt-get update (which has no lock time-out of its own),
# gives apt-get install apt's own lock time-out, and goes on once the lock is
# free. The lock is a file of this test's, held by a process of this test's;
# apt-get, dpkg-query and sudo are stand-ins that act as the real ones do on a
# held lock. Nothing of the machine's own package tools is touched.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

work=$(mktemp -d)
holder_pid=
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

export FAKE_LOCK=$work/lock FAKE_CALLS=$work/calls
: >"$FAKE_LOCK"
: >"$FAKE_CALLS"
mkdir "$work/bin"
# apt-get: update fails at once on a held lock, as apt 2.6 does; install waits
# for it only when given DPkg::Lock::Timeout.
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_CALLS"
if [[ " $* " == *" update "* ]]; then
  flock -n "$FAKE_LOCK" true || { echo "E: Could not get lock $FAKE_LOCK" >&2; exit 100; }
elif [[ "$*" == *"DPkg::Lock::Timeout="* ]]; then
  flock -w 60 "$FAKE_LOCK" true || exit 100
else
  flock -n "$FAKE_LOCK" true || { echo "E: Could not get lock $FAKE_LOCK" >&2; exit 100; }
fi
STUB
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"   # nothing is installed
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH
PACKAGE_LOCKS=("$FAKE_LOCK")

mkfifo "$work/held" "$work/release"
flock "$FAKE_LOCK" sh -c 'echo held >"$1"; read -r word <"$2"' sh "$work/held" "$work/release" &
holder_pid=$!
read -r word <"$work/held"
! flock -n "$FAKE_LOCK" true || fail "the lock is not held"

( ensure_packages tamsel-test-package ) >"$work/out" 2>&1 &
ensurer=$!
deadline=$((SECONDS + 60))
until grep -q "waiting for another package manager to finish: process $holder_pid" "$work/out"; do
  kill -0 "$ensurer" 2>/dev/null || { wait "$ensurer" || true; fail "it did not wait: $(cat "$work/out")"; }
  [ $SECONDS -lt $deadline ] || fail "it never said that it waits: $(cat "$work/out")"
  sleep 0.05
done
[ ! -s "$FAKE_CALLS" ] || fail "apt-get ran while the lock was held: $(cat "$FAKE_CALLS")"

echo go >"$work/release"
wait "$holder_pid"
holder_pid=
status=0
wait "$ensurer" || status=$?
[ "$status" -eq 0 ] || fail "ensure_packages failed ($status): $(cat "$work/out")"
grep -q "going on" "$work/out" || fail "it did not say that it goes on: $(cat "$work/out")"
grep -q "^apt-get update" "$FAKE_CALLS" || fail "no apt-get update: $(cat "$FAKE_CALLS")"
grep -q "^apt-get -o DPkg::Lock::Timeout=[1-9][0-9]* install .*tamsel-test-package" "$FAKE_CALLS" \
  || fail "apt-get install without apt's lock time-out: $(cat "$FAKE_CALLS")"
echo "waited for the lock, then installed: $(tr '\n' ';' <"$FAKE_CALLS")"
