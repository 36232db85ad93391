# Shared by the scripts: messages, package installation, build helpers.

section() { printf '\n=== %s ===\n' "$*"; }
note() { printf '%s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

jobs_for_build() { nproc 2>/dev/null || echo 2; }

# The locks of Debian's package tools: dpkg's and its front end's, apt's lists
# and download cache, debconf's database. On a fresh cloud machine unattended
# upgrades hold them for minutes right after boot.
PACKAGE_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock /var/cache/debconf/config.dat)
PACKAGE_LOCK_WAIT_SECONDS=${PACKAGE_LOCK_WAIT_SECONDS:-1800}

# package_lock_holder: the process that holds one of PACKAGE_LOCKS, as
# "PID (NAME) holds PATH"; nothing when none is held. dpkg and apt lock with
# fcntl, debconf with flock: /proc/locks lists both.
package_lock_holder() {
  local lock dev id
  for lock in "${PACKAGE_LOCKS[@]}"; do
    [ -e "$lock" ] || continue
    dev=$((16#$(stat -c %D "$lock")))
    id=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) \
      "$(stat -c %i "$lock")")
    # "N: KIND ADVISORY MODE PID MAJ:MIN:INODE START END"; a waiter's line has "->" after N.
    awk -v id="$id" -v lock="$lock" '$2 != "->" && $6 == id {
        name = "gone"; comm = "/proc/" $5 "/comm"
        if ((getline name < comm) < 0) name = "gone"
        print $5 " (" name ") holds " lock; exit }' /proc/locks | grep . && return 0
  done
  return 0
}

# wait_for_package_locks: while another apt-get or dpkg holds a package lock,
# says so once and waits, PACKAGE_LOCK_WAIT_SECONDS at most; then goes on (a
# lock still held then fails the command that needs it, with apt's message).
# apt-get install waits too (DPkg::Lock::Timeout); apt-get update cannot.
wait_for_package_locks() {
  local holder waited=0
  holder=$(package_lock_holder)
  [ -n "$holder" ] || return 0
  note "waiting for another package manager to finish: process $holder (at most $PACKAGE_LOCK_WAIT_SECONDS s)"
  while [ -n "$holder" ] && [ "$waited" -lt "$PACKAGE_LOCK_WAIT_SECONDS" ]; do
    sleep 1
    waited=$((waited + 1))
    holder=$(package_lock_holder)
  done
  if [ -n "$holder" ]; then
    note "still held after $waited s (process $holder): going on"
  else
    note "the package locks are free after $waited s: going on"
  fi
}

apt_updated=0
# ensure_packages PKG...: installs the Debian packages that are missing; fails with
# a clear message when it cannot (not root, no network). Waits for another
# apt-get or dpkg (unattended upgrades) rather than fail while it runs.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  note "installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || die "missing packages ${missing[*]} and not root: install them, then run again"
    sudo="sudo"
  fi
  if [ $apt_updated -eq 0 ]; then
    wait_for_package_locks
    $sudo apt-get update -q >/dev/null || die "apt-get update failed: cannot install ${missing[*]}"
    apt_updated=1
  fi
  # tshark's wireshark-common asks whether to install dumpcap setuid: answer it up front.
  for pkg in "${missing[@]}"; do
    if [ "$pkg" = tshark ]; then
      wait_for_package_locks
      echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
    fi
  done
  wait_for_package_locks
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout="$PACKAGE_LOCK_WAIT_SECONDS" \
    install -y -q --no-install-recommends "${missing[@]}" >/dev/null \
    || die "could not install ${missing[*]}: install them by hand, then run again"
}

# The packages every native build needs (the library, its tests, tools and benchmarks).
# python3-can and openssh-server for the checks of the CAN logs and of remote capture;
# python3, python3-plotly (tamsel-report's examples) and pkgconf run the documentation's examples.
NATIVE_PACKAGES=(cmake g++ make googletest libgtest-dev libbenchmark-dev libboost-dev strace
  libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev zlib1g-dev tshark scdoc groff-base man-db
  python3-can openssh-server openssh-client python3 python3-plotly pkgconf)

# What scripts/package needs for each kind of package.
PACKAGE_DEB_PACKAGES=(cmake g++ make dpkg-dev file libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev
  zlib1g-dev scdoc)
# The zips' Wireshark plugin comes from a native build (build_wireshark_plugin).
PACKAGE_ZIP_PACKAGES=(cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev unzip g++ libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev
  zlib1g-dev)
# The installers are the zips' builds packed by NSIS.
PACKAGE_INSTALLER_PACKAGES=("${PACKAGE_ZIP_PACKAGES[@]}" nsis)
PACKAGE_PYTHON_PACKAGES=(python3 python3-build python3-setuptools python3-wheel python3-venv)

# build_wireshark_plugin DIR: the Wireshark dissector, written by a native build
# in DIR (the same file serves every platform); prints its absolute path.
build_wireshark_plugin() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$1" --target tamsel-wireshark-plugin -j "$(jobs_for_build)" >/dev/null
  [ -f "$1/wireshark/tamsel.lua" ] || die "the native build in $1 wrote no wireshark/tamsel.lua"
  realpath "$1/wireshark/tamsel.lua"
}

# ensure_windows_toolchain_and_wine ARCH...: for each architecture (win32,
# win64) MinGW for the cross-build and the Wine loader that runs its programs.
# Wine's 32-bit loader comes from the i386 architecture, which a fresh Debian
# machine does not have. With both loaders, a 64-bit prefix (WoW64) runs 32- and
# 64-bit programs side by side.
ensure_windows_toolchain_and_wine() {
  local packages=(cmake make googletest wine libz-mingw-w64-dev) arch triplet
  for arch in "$@"; do
    case "$arch" in
      win32) packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine32:i386) ;;
      win64) packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64) ;;
      *) die "no Windows architecture '$arch' (win32 or win64)" ;;
    esac
  done
  if [[ " $* " == *" win32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    note "adding the i386 architecture for wine32"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
      command -v sudo >/dev/null 2>&1 || die "wine32:i386 needs the i386 architecture and this is not root: run 'dpkg --add-architecture i386' as root, then run again"
      sudo="sudo"
    fi
    wait_for_package_locks
    $sudo dpkg --add-architecture i386 || die "could not add the i386 architecture: run 'dpkg --add-architecture i386' as root, then run again"
    apt_updated=0  # the package lists must be read again for i386
  fi
  ensure_packages "${packages[@]}"
  for arch in "$@"; do
    triplet=$(mingw_triplet "$arch")
    command -v "$triplet-g++-posix" >/dev/null || die "$triplet-g++-posix is missing: install g++-mingw-w64-${triplet%%-*}-posix"
  done
  command -v wine >/dev/null || die "wine is missing after installation: install wine, wine32:i386 and wine64"
}

# ready_wine_for_tests ARCH: right before ctest runs the Windows tests in the
# prefix of use_wine_prefix. A program whose Wine loader cannot run (its
# libraries being replaced by a package upgrade, as unattended upgrades do
# on a fresh machine: libc6:i386 half unpacked, say) dies before Wine has
# started it, and CreateProcess fails with ERROR_INTERNAL_ERROR (1359); the
# 32-bit loader of a win64 prefix is the first to meet it, when a 64-bit test
# starts a 32-bit program. So no package manager may be at work, and each
# loader must start a program, the 32-bit one from a 64-bit program as the
# mixed-architecture tests start theirs; otherwise the stage stops here,
# saying why, rather than in a test.
ready_wine_for_tests() {
  wait_for_package_locks
  wine cmd /c exit </dev/null >/dev/null 2>&1 || die "wine cannot run a Windows program in $WINEPREFIX"
  if [ "$1" = win64 ]; then
    wine cmd /c 'C:\windows\syswow64\cmd.exe /c exit' </dev/null >/dev/null 2>&1 \
      || die "a 64-bit program in $WINEPREFIX cannot start a 32-bit one: Wine's 32-bit loader does not run (wine32:i386 and its libraries whole? dpkg --audit)"
  fi
}

# mingw_triplet ARCH: the MinGW-w64 target of win32 or win64.
mingw_triplet() {
  case "$1" in
    win32) echo i686-w64-mingw32 ;;
    win64) echo x86_64-w64-mingw32 ;;
    *) die "no Windows architecture '$1' (win32 or win64)" ;;
  esac
}

# use_wine_prefix DIR ARCH: runs Windows programs in the Wine prefix DIR of the
# architecture ARCH (win32; win64, which runs 32-bit programs too), initialised
# on first use, with Wine's services started away from any test's output pipes.
use_wine_prefix() {
  export WINEPREFIX="$1"
  export WINEARCH="$2"
  export WINEDEBUG=-all
  # No prompts to install Mono or Gecko: nothing here needs either.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -f "$WINEPREFIX/system.reg" ] && ! grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg"; then
    note "$WINEPREFIX is not a $WINEARCH prefix: making it anew"
    rm -rf "$WINEPREFIX"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    section "initialising the $WINEARCH Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1 || die "wineboot --init failed for $WINEPREFIX"
    wineserver -w
  fi
  # The server lingers a minute after its last program, so that every program
  # that follows finds it and its services running, and none is left behind.
  wineserver -p60 </dev/null >/dev/null 2>&1 || true  # fails only if one already runs
  wine cmd /c exit </dev/null >/dev/null 2>&1 || die "wine cannot run a Windows program in $WINEPREFIX"
}
