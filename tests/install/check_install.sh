#!/usr/bin/env bash
# Tamsel as its users meet it: installed into an empty prefix, then used from a
# project outside the source tree (tests/consumer/), built once with
# find_package(Tamsel) and once with pkg-config, and run: a producer and a
# consumer through the installed library. Then the packages that
# scripts/package makes, checked against the same lists of files.
#
#   tests/install/check_install.sh native    Linux install, consumer built both ways
#   tests/install/check_install.sh win32     the same for 32-bit Windows, cross-built with MinGW, run under Wine
#   tests/install/check_install.sh win64     the same for 64-bit Windows
#   tests/install/check_install.sh packages  the .deb (lintian too) and both zips, unpacked and used as installs
#
# The installs here are whole builds with object names of their own
# (TAMSEL_AREA_TAG=installcheck), so running the consumer never touches a real
# capture session. The packages carry the product: the .deb is only inspected;
# the zips' programs run in a Wine prefix of this check's own (prepare_windows).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

here=tests/install
work=$PWD/build/install-check
tag=installcheck
version=$(sed -n 's/^#define TAMSEL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' TamselDll/include/tamsel.h | paste -sd.)
major=${version%%.*}

# expected LIST: the list with its placeholders filled in.
expected() {
  sed -e "s/@VERSION@/$version/g" -e "s/@MAJOR@/$major/g" "$here/$1"
}

# tree_listing DIR: every file and link under DIR, relative, links with their target.
tree_listing() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | sort | while read -r f; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
  done)
}

# same_files WHAT EXPECTED ACTUAL: fails with the difference unless equal.
same_files() {
  if ! diff -u <(printf '%s\n' "$2" | sort) <(printf '%s\n' "$3" | sort) >"$work/diff.txt"; then
    cat "$work/diff.txt"
    die "$1 does not hold the files it should (- expected, + found)"
  fi
  note "$1: $(printf '%s\n' "$3" | wc -l) files, as expected"
}

# fresh_install BUILD PREFIX CMAKE-ARGS...: configures, builds and installs a
# tagged build into the empty PREFIX.
fresh_install() {
  local build=$1 prefix=$2
  shift 2
  rm -rf "$prefix"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_AREA_TAG=$tag \
    -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$build" -j "$(jobs_for_build)" >/dev/null
  cmake --install "$build" --prefix "$prefix" >/dev/null
}

check_native() {
  ensure_packages "${NATIVE_PACKAGES[@]}" pkgconf
  local build=$work/native-build prefix=$work/native-prefix
  section "installing a native build into $prefix"
  fresh_install "$build" "$prefix"
  same_files "the native install" "$(expected expected-native.txt)" "$(tree_listing "$prefix")"

  readelf -d "$prefix/lib/libtamsel.so.$version" | grep -q "SONAME.*\[libtamsel.so.$major\]" \
    || die "libtamsel.so.$version has no SONAME libtamsel.so.$major"
  tests/exports/check_linux_exports.sh "$prefix/lib/libtamsel.so.$version"
  local tool runpath
  for tool in "$prefix"/bin/*; do
    runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
      "" | '$ORIGIN'*) ;;
      *) die "$tool searches $runpath for libraries; installed tools look beside themselves only" ;;
    esac
    [[ "$runpath" != *"$PWD"* ]] || die "$tool searches the build tree ($runpath)"
    "$tool" --help >/dev/null || die "$tool --help fails when installed"
  done
  note "installed tools: RUNPATH relative to themselves, --help runs"

  section "a user's project against $prefix: find_package(Tamsel)"
  rm -rf "$work/consumer-cmake"
  cmake -S tests/consumer -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer-cmake" >/dev/null
  "$work/consumer-cmake/tamsel_consumer"

  section "a user's project against $prefix: pkg-config --cflags --libs tamsel"
  local pc="env PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config"
  [ "$($pc --modversion tamsel)" = "$version" ] || die "pkg-config reports version $($pc --modversion tamsel), not $version"
  mkdir -p "$work/consumer-pkgconfig"
  # shellcheck disable=SC2046 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c -o "$work/consumer-pkgconfig/tamsel_consumer" \
    $($pc --cflags --libs tamsel) -Wl,-rpath,"$($pc --variable=libdir tamsel)"
  "$work/consumer-pkgconfig/tamsel_consumer"

  section "a configure without the tools' libraries still builds the library"
  local bare=$work/without-tool-libraries
  rm -rf "$bare"
  cmake -S . -B "$bare" -DTAMSEL_BUILD_TESTS=OFF -DTAMSEL_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_fmt=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$work/bare.log" 2>&1 \
    || { cat "$work/bare.log"; die "the library does not configure without CLI11, {fmt} and nlohmann-json"; }
  # CMake wraps the message; read it as one line.
  local said
  said=$(tr -s ' \n' ' ' <"$work/bare.log")
  [[ "$said" == *"missing CLI11 (Debian: libcli11-dev), {fmt} (Debian: libfmt-dev), nlohmann-json"* ]] \
    && [[ "$said" == *"-DTAMSEL_BUILD_TOOLS=OFF silences this"* ]] \
    || { cat "$work/bare.log"; die "configure does not say which libraries the tools miss"; }
  cmake --build "$bare" -j "$(jobs_for_build)" >/dev/null
  [ -f "$bare/lib/libtamsel.so.$version" ] && [ ! -e "$bare/bin/tamsel-monitor" ] \
    || die "without the tools' libraries the build should give the library and no tools"
  note "the library builds; the tools are left out with one message naming CLI11, {fmt} and nlohmann-json"
}

# Whether the Windows builds make the tools (tamsel-monitor.exe, tamsel-sim.exe,
# tamsel-tap.exe): "optional" while they do not, and a tree without them only
# gets a note; "required" once they do, and then a tree without them fails.
windows_tools=required

# Windows programs run under Wine, in a 64-bit (WoW64) prefix of this check's
# own that runs both architectures. Its Wine server keeps the object names of
# the packaged product (the real ones) to itself: no Windows capture session
# elsewhere on the machine can meet them.
windows_ready=0
prepare_windows() {
  [ $windows_ready -eq 1 ] && return 0
  ensure_windows_toolchain_and_wine win32 win64
  ensure_packages pkgconf "${PACKAGE_ZIP_PACKAGES[@]}"
  use_wine_prefix "$work/wineprefix" win64
  windows_ready=1
}

# check_windows_tree ARCH TREE WHAT: a Windows tree (an install, an unpacked
# zip) as its users meet it: its files, the DLL's export and import tables, the
# consumer example cross-built against it with find_package and with
# pkg-config and run under Wine, and its tools run from it.
check_windows_tree() {
  local arch=$1 tree=$2 what=$3 triplet machine toolchain listing tools_expected=""
  triplet=$(mingw_triplet "$arch")
  machine=$([ "$arch" = win64 ] && echo x64 || echo x86)
  toolchain=$PWD/cmake/toolchain-$triplet.cmake
  listing=$(tree_listing "$tree")
  if grep -q '^bin/tamsel-.*\.exe$' <<<"$listing" || [ "$windows_tools" = required ]; then
    tools_expected=$(expected expected-windows-tools.txt)
  fi
  same_files "$what" "$(expected expected-windows.txt; [ -z "$tools_expected" ] || echo "$tools_expected")" "$listing"
  cmake -DOBJDUMP="$triplet-objdump" -DNM="$triplet-nm" -DDLL="$tree/bin/tamsel.dll" -DDLL_NAME=tamsel.dll \
    -DIMPORT_LIBRARY="$tree/lib/libtamsel.dll.a" -DMACHINE="$machine" -P tests/win32/check_dll_tables.cmake
  grep -q '^LIBRARY tamsel.dll$' "$tree/lib/tamsel.def" || die "tamsel.def does not name tamsel.dll"

  # The DLL is found on the path, as beside an installed program.
  local build
  build=$work/consumer-$arch-$(basename "$tree")
  local WINEPATH
  WINEPATH=$(winepath -w "$tree/bin" 2>/dev/null)
  export WINEPATH
  section "a user's $arch project cross-built against $what: find_package(Tamsel)"
  rm -rf "$build" && mkdir -p "$build"
  # The toolchain keeps package searches inside MinGW's root; Tamsel_DIR points past it.
  cmake -S tests/consumer -B "$build/cmake" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTamsel_DIR="$tree/lib/cmake/Tamsel" >/dev/null
  cmake --build "$build/cmake" >/dev/null
  wine "$build/cmake/tamsel_consumer.exe" </dev/null

  section "a user's $arch project cross-built against $what: pkg-config"
  local pc="env PKG_CONFIG_LIBDIR=$tree/lib/pkgconfig pkg-config"
  # shellcheck disable=SC2046
  "$triplet-gcc" -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c \
    -o "$build/tamsel_consumer.exe" $($pc --cflags --libs tamsel)
  wine "$build/tamsel_consumer.exe" </dev/null

  if [ -z "$tools_expected" ]; then
    note "$what holds no tools: running tamsel-monitor.exe and tamsel-sim.exe from it is skipped" \
         "(windows_tools=optional in $0)"
    return 0
  fi
  section "$what: tamsel-monitor.exe drains tamsel-sim.exe, both run from it under Wine"
  local out=$build/tools
  mkdir -p "$out"
  local monitor
  wine "$tree/bin/tamsel-monitor.exe" --all --duration 10 --format jsonl -o "$(winepath -w "$out/capture.jsonl")" \
    </dev/null 2>"$out/monitor.err" &
  monitor=$!
  # The simulator starts once the monitor says capture is on.
  local waited=0
  until grep -q 'tamsel-monitor: capture on' "$out/monitor.err"; do
    kill -0 "$monitor" 2>/dev/null || { cat "$out/monitor.err"; die "tamsel-monitor.exe ended before capture was on"; }
    [ $waited -lt 600 ] || { kill "$monitor"; die "tamsel-monitor.exe did not switch capture on within 60 s"; }
    sleep 0.1
    waited=$((waited + 1))
  done
  wine "$tree/bin/tamsel-sim.exe" --duration 1 --rate 10 --comment "from $what" </dev/null >/dev/null \
    || die "tamsel-sim.exe failed"
  wait "$monitor" || { cat "$out/monitor.err"; die "tamsel-monitor.exe failed"; }
  grep -q "from $what" "$out/capture.jsonl" || die "the monitor's capture lacks the simulator's comment"
  note "$what: the monitor took $(wc -l <"$out/capture.jsonl") records from the simulator"
}

# check_windows ARCH: a tagged build of ARCH (win32, win64) installed into an
# empty prefix, then checked as its users meet it.
check_windows() {
  local arch=$1
  prepare_windows
  local build=$work/$arch-build prefix=$work/$arch-prefix plugin
  plugin=$(build_wireshark_plugin "$work/wireshark-build")
  section "installing a $arch build into $prefix"
  fresh_install "$build" "$prefix" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$(mingw_triplet "$arch").cmake" \
    -DTAMSEL_WIRESHARK_PLUGIN_FILE="$plugin"
  check_windows_tree "$arch" "$prefix" "the $arch install"
}

check_packages() {
  ensure_packages lintian
  bash scripts/package deb zip
  local deb zip multiarch
  deb=$(ls build/packages/tamsel_"$version"-1_*.deb)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  section "what the packages hold"
  # The package installs into /usr: lib/ is the multiarch directory there.
  same_files "$deb" \
    "$(expected expected-native.txt | sed -e "s|^lib/|/usr/lib/$multiarch/|" -e t -e 's|^|/usr/|')" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2) ($7 ? " " $7 " " $8 : "")}')"

  # The packages carry the product: the real object names.
  rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked/deb"
  local binaries=("$work/unpacked/deb/usr/lib/$multiarch/libtamsel.so.$version") arch
  for arch in win32 win64; do
    zip=build/packages/tamsel-$version-$arch.zip
    [ -f "$zip" ] || die "scripts/package made no $zip"
    # Everything inside one folder named like the zip.
    ! unzip -Z1 "$zip" | grep -v "^tamsel-$version-$arch/" | grep -q . || die "$zip holds files outside tamsel-$version-$arch/"
    unzip -q "$zip" -d "$work/unpacked/$arch"
    binaries+=("$work/unpacked/$arch/tamsel-$version-$arch/bin/tamsel.dll")
  done
  for binary in "${binaries[@]}"; do
    grep -aq 'tamsel-mem-map-file' "$binary" && grep -aq 'Tamsel-mutex' "$binary" \
      || die "$binary does not carry the real object names"
    ! grep -aqE 'tamsel-[A-Za-z0-9_]+-mem-map-file' "$binary" || die "$binary carries a test tag in its object names"
  done
  note "the packaged library and DLLs use the real object names"

  prepare_windows
  for arch in win32 win64; do
    check_windows_tree "$arch" "$work/unpacked/$arch/tamsel-$version-$arch" "tamsel-$version-$arch.zip"
  done
}

mkdir -p "$work"
[ $# -gt 0 ] || set -- native win32 win64 packages
for what in "$@"; do
  case "$what" in
    native) check_native ;;
    win32 | win64) check_windows "$what" ;;
    packages) check_packages ;;
    *) die "nothing to check called '$what' (native, win32, win64 or packages)" ;;
  esac
done
