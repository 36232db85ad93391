#!/usr/bin/env bash
# The Win32 suite: the 32-bit tamsel.dll cross-built with MinGW, every test run
# under Wine, one at a time, in a 32-bit Wine prefix of its own under the build
# directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

ensure_windows_toolchain_and_wine win32
# The tools' Windows build takes the build machine's header-only libraries;
# the Linux side of its session check is a native build with tshark; `script`
# gives the process tests a console; locales brings the sources of the French
# locale that the tests of localised messages make for Wine.
ensure_packages "${NATIVE_PACKAGES[@]}" bsdutils locales
use_wine_prefix "$PWD/build/win32/wineprefix" win32

cmake --preset default >/dev/null
cmake --build --preset default -j "$(jobs_for_build)" --target tamsel_windows_session_check
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(jobs_for_build)"
ready_wine_for_tests win32
ctest --preset win32
