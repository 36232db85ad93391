#!/usr/bin/env bash
# The Win32 suite: tamsel.dll cross-built with MinGW, every test run under Wine,
# one at a time, in a Wine prefix of its own under the build directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

ensure_win32_toolchain_and_wine
# The tools' Windows build takes the build machine's header-only libraries;
# the Linux side of its session check is a native build with tshark; `script`
# gives the process tests a console.
ensure_packages "${NATIVE_PACKAGES[@]}" bsdutils
use_wine_prefix "$PWD/build/win32/wineprefix"

cmake --preset default >/dev/null
cmake --build --preset default -j "$(jobs_for_build)" --target tamsel_windows_session_check
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(jobs_for_build)"
# Wine's services start here, away from the tests' output pipes, under a server
# that lingers a minute after its last program: every test finds it running,
# and no process is left behind.
# (cmake/wine-run.sh, which runs each test, sees to the same when it must.)
wineserver -p60 </dev/null >/dev/null 2>&1 || true  # fails only if one already runs
wine cmd /c exit </dev/null >/dev/null 2>&1 || die "wine cannot run a Windows program in $WINEPREFIX"

ctest --preset win32
