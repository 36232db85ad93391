#!/usr/bin/env bash
# The Win32 suite: tamsel.dll cross-built with MinGW, every test run under Wine,
# one at a time, in a Wine prefix of its own under the build directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

# Wine's 32-bit loader comes from the i386 architecture, which a fresh Debian
# machine does not have.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  note "adding the i386 architecture for wine32"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "wine32:i386 needs the i386 architecture and this is not root: run 'dpkg --add-architecture i386' as root, then run again"
    sudo="sudo"
  fi
  $sudo dpkg --add-architecture i386 || die "could not add the i386 architecture: run 'dpkg --add-architecture i386' as root, then run again"
  apt_updated=0  # the package lists must be read again for i386
fi
ensure_packages cmake make googletest g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
command -v i686-w64-mingw32-g++-posix >/dev/null || die "i686-w64-mingw32-g++-posix is missing: install g++-mingw-w64-i686-posix"
command -v wine >/dev/null || die "wine is missing after installation: install wine and wine32:i386"

export WINEPREFIX="$PWD/build/win32/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  section "initialising the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1 || die "wineboot --init failed for $WINEPREFIX"
  wineserver -w
fi

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(jobs_for_build)"
# Wine's services start here, away from the tests' output pipes, under a server
# that lingers a minute after its last program: every test finds it running,
# and no process is left behind.
# (cmake/wine-run.sh, which runs each test, sees to the same when it must.)
wineserver -p60 </dev/null >/dev/null 2>&1 || true  # fails only if one already runs
wine cmd /c exit </dev/null >/dev/null 2>&1 || die "wine cannot run a Windows program in $WINEPREFIX"

ctest --preset win32
