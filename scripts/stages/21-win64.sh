#!/usr/bin/env bash
# The Win64 suite: the 64-bit tamsel.dll cross-built with MinGW and the same
# tests as the Win32 suite, plus the tests in which 32- and 64-bit processes
# share one area (their 32-bit programs are built inside this build, under the
# same test names). All run under Wine, one at a time, in a 64-bit (WoW64) Wine
# prefix of its own, which runs programs of both architectures.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

ensure_windows_toolchain_and_wine win32 win64
# The tools' Windows build takes the build machine's header-only libraries;
# the Linux side of its session check is a native build with tshark; `script`
# gives the process tests a console; locales brings the sources of the French
# locale that the tests of localised messages make for Wine.
ensure_packages "${NATIVE_PACKAGES[@]}" bsdutils locales
use_wine_prefix "$PWD/build/win64/wineprefix" win64

cmake --preset default >/dev/null
cmake --build --preset default -j "$(jobs_for_build)" --target tamsel_windows_session_check
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(jobs_for_build)"
# ctest hides what passing tests print; the kill storm's figures are kept.
figures=build/win64/reliability-figures.txt
rm -f "$figures"
status=0
ready_wine_for_tests win64
ctest --preset win64 || status=$?
if [ -s "$figures" ]; then
  section "reliability figures"
  cat "$figures"
fi
exit $status
