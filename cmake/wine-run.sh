#!/bin/sh
# How ctest runs a Windows program: under Wine, in the prefix that WINEPREFIX
# names. Wine's own services start with the first program of a session and keep
# its output pipes open; started by a test, they would leave ctest waiting for
# output that never ends. So a short program starts them first, away from the
# test's pipes, and the server lingers between tests to keep them.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
wineserver -p30 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
