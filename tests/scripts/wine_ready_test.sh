#!/usr/bin/env bash
# scripts/lib/common.sh's ready_wine_for_tests, which the Windows stages run
# right before ctest: a 64-bit program that cannot start a 32-bit one (Wine's
# 32-bit loader does not run: under Wine CreateProcess then fails with error
# 1359) stops the win64 stage there, saying so, instead of failing a
# mixed-architecture test; while a package manager is at work it waits first.
# wine is a stand-in that answers as Wine does (a cmd that cannot start its
# child exits 49); the package lock is a file of this test's.
set -euo pipefail
here=$(dirname "$0")
source "$here/../../scripts/lib/common.sh"

work=$(mktemp -d)
holder_pid=
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

export FAKE_CALLS=$work/calls FAKE_LOCK=$work/lock WINEPREFIX=$work/prefix
: >"$FAKE_CALLS"
: >"$FAKE_LOCK"
mkdir "$work/bin"
cat >"$work/bin/wine" <<'STUB'
#!/usr/bin/env bash
echo "wine $* (lock $(flock -n "$FAKE_LOCK" true && echo free || echo held))" >>"$FAKE_CALLS"
[[ "$*" == *syswow64* && -n "${FAKE_NO_32_BIT:-}" ]] && exit 49
exit 0
STUB
chmod +x "$work/bin/wine"
export PATH=$work/bin:$PATH
PACKAGE_LOCKS=("$FAKE_LOCK")

# Each case: the architecture, whether the 32-bit loader runs, and what is expected.
for c in "win64 runs ok" "win64 broken refused" "win32 broken ok"; do
  read -r arch loader expected <<<"$c"
  : >"$FAKE_CALLS"
  status=0
  if [ "$loader" = broken ]; then
    ( export FAKE_NO_32_BIT=1; ready_wine_for_tests "$arch" ) >"$work/out" 2>&1 || status=$?
  else
    ( ready_wine_for_tests "$arch" ) >"$work/out" 2>&1 || status=$?
  fi
  if [ "$expected" = ok ]; then
    [ "$status" -eq 0 ] || fail "$c: refused ($status): $(cat "$work/out")"
  else
    [ "$status" -ne 0 ] || fail "$c: went on with a 32-bit loader that does not run"
    grep -q "cannot start a 32-bit one" "$work/out" || fail "$c: did not say why: $(cat "$work/out")"
  fi
  if [ "$arch" = win64 ]; then
    grep -q 'wine cmd /c C:\\windows\\syswow64\\cmd.exe /c exit' "$FAKE_CALLS" \
      || fail "$c: no 32-bit program started from a 64-bit one: $(cat "$FAKE_CALLS")"
  fi
done

# A package manager at work: nothing is started until it has finished.
mkfifo "$work/held" "$work/release"
flock "$FAKE_LOCK" sh -c 'echo held >"$1"; read -r word <"$2"' sh "$work/held" "$work/release" &
holder_pid=$!
read -r word <"$work/held"
: >"$FAKE_CALLS"
( ready_wine_for_tests win64 ) >"$work/out" 2>&1 &
readier=$!
deadline=$((SECONDS + 60))
until grep -q "waiting for another package manager" "$work/out"; do
  kill -0 "$readier" 2>/dev/null || fail "it did not wait for the package manager: $(cat "$work/out")"
  [ $SECONDS -lt $deadline ] || fail "it never said that it waits: $(cat "$work/out")"
  sleep 0.05
done
echo go >"$work/release"
wait "$holder_pid"
holder_pid=
wait "$readier" || fail "refused after the wait: $(cat "$work/out")"
! grep -q "lock held" "$FAKE_CALLS" || fail "wine ran while the package manager was at work: $(cat "$FAKE_CALLS")"
echo "both loaders checked, and only once the package manager had finished"
