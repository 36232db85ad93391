# Shared by the scripts: messages, package installation, build helpers.

section() { printf '\n=== %s ===\n' "$*"; }
note() { printf '%s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

jobs_for_build() { nproc 2>/dev/null || echo 2; }

apt_updated=0
# ensure_packages PKG...: installs the Debian packages that are missing; fails with
# a clear message when it cannot (not root, no network).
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
    $sudo apt-get update -q >/dev/null || die "apt-get update failed: cannot install ${missing[*]}"
    apt_updated=1
  fi
  # tshark's wireshark-common asks whether to install dumpcap setuid: answer it up front.
  for pkg in "${missing[@]}"; do
    if [ "$pkg" = tshark ]; then
      echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
    fi
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null \
    || die "could not install ${missing[*]}: install them by hand, then run again"
}

# The packages every native build needs (the library, its tests, tools and benchmarks).
NATIVE_PACKAGES=(cmake g++ make googletest libgtest-dev libbenchmark-dev libboost-dev strace
  libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev tshark scdoc groff-base man-db)

# What scripts/package needs for each kind of package.
PACKAGE_DEB_PACKAGES=(cmake g++ make dpkg-dev file libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev
  scdoc)
PACKAGE_ZIP_PACKAGES=(cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686 unzip)

# ensure_win32_toolchain_and_wine: MinGW for the cross-build and the 32-bit Wine
# that runs its programs. Wine's 32-bit loader comes from the i386 architecture,
# which a fresh Debian machine does not have.
ensure_win32_toolchain_and_wine() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    note "adding the i386 architecture for wine32"
    local sudo=""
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
}

# use_wine_prefix DIR: runs Windows programs in the 32-bit Wine prefix DIR,
# initialised on first use.
use_wine_prefix() {
  export WINEPREFIX="$1"
  export WINEARCH=win32
  export WINEDEBUG=-all
  # No prompts to install Mono or Gecko: nothing here needs either.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    section "initialising the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1 || die "wineboot --init failed for $WINEPREFIX"
    wineserver -w
  fi
}
