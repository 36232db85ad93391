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
  libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev tshark)
