#!/usr/bin/env bash
# Tamsel as its users meet it: installed into an empty prefix, then used from a
# project outside the source tree (tests/consumer/), built once with
# find_package(Tamsel) and once with pkg-config, and run: a producer and a
# consumer through the installed library. Then the packages that
# scripts/package makes, checked against the same lists of files.
#
#   tests/install/check_install.sh native    Linux install, consumer built both ways
#   tests/install/check_install.sh win32     the same, cross-built with MinGW, run under Wine
#   tests/install/check_install.sh packages  the .deb (lintian too) and the zip
#
# The installs here are whole builds with object names of their own
# (TAMSEL_AREA_TAG=installcheck), so running the consumer never touches a real
# capture session. The packages carry the product; they are only inspected.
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

check_win32() {
  ensure_windows_toolchain_and_wine win32
  ensure_packages pkgconf
  local build=$work/win32-build prefix=$work/win32-prefix
  local toolchain=$PWD/cmake/toolchain-i686-w64-mingw32.cmake
  section "installing a Win32 build into $prefix"
  fresh_install "$build" "$prefix" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  same_files "the Win32 install" "$(expected expected-win32.txt)" "$(tree_listing "$prefix")"
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DNM=i686-w64-mingw32-nm -DDLL="$prefix/bin/tamsel.dll" \
    -DDLL_NAME=tamsel.dll -DIMPORT_LIBRARY="$prefix/lib/libtamsel.dll.a" -DMACHINE=x86 -P tests/win32/check_dll_tables.cmake
  grep -q '^LIBRARY tamsel.dll$' "$prefix/lib/tamsel.def" || die "tamsel.def does not name tamsel.dll"

  use_wine_prefix "$work/wineprefix" win32
  # The installed DLL is found on the path, as beside an installed program.
  export WINEPATH
  WINEPATH=$(winepath -w "$prefix/bin" 2>/dev/null)

  section "a user's project cross-built against $prefix: find_package(Tamsel)"
  rm -rf "$work/consumer-cmake-win32"
  # The toolchain keeps package searches inside MinGW's root; Tamsel_DIR points past it.
  cmake -S tests/consumer -B "$work/consumer-cmake-win32" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTamsel_DIR="$prefix/lib/cmake/Tamsel" >/dev/null
  cmake --build "$work/consumer-cmake-win32" >/dev/null
  wine "$work/consumer-cmake-win32/tamsel_consumer.exe" </dev/null

  section "a user's project cross-built against $prefix: pkg-config"
  local pc="env PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config"
  mkdir -p "$work/consumer-pkgconfig-win32"
  # shellcheck disable=SC2046
  i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c \
    -o "$work/consumer-pkgconfig-win32/tamsel_consumer.exe" $($pc --cflags --libs tamsel)
  wine "$work/consumer-pkgconfig-win32/tamsel_consumer.exe" </dev/null
}

check_packages() {
  ensure_packages lintian
  bash scripts/package deb zip
  local deb zip multiarch
  deb=$(ls build/packages/tamsel_"$version"-1_*.deb)
  zip=build/packages/tamsel-$version-win32.zip
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  section "what the packages hold"
  # The package installs into /usr: lib/ is the multiarch directory there.
  same_files "$deb" \
    "$(expected expected-native.txt | sed -e "s|^lib/|/usr/lib/$multiarch/|" -e t -e 's|^|/usr/|')" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2) ($7 ? " " $7 " " $8 : "")}')"
  same_files "$zip" "$(expected expected-win32.txt | sed "s|^|tamsel-$version-win32/|")" \
    "$(unzip -Z1 "$zip" | grep -v '/$')"

  # The packages carry the product: the real object names.
  rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked/deb"
  unzip -q "$zip" -d "$work/unpacked/zip"
  local lib=$work/unpacked/deb/usr/lib/$multiarch/libtamsel.so.$version
  local dll=$work/unpacked/zip/tamsel-$version-win32/bin/tamsel.dll
  for binary in "$lib" "$dll"; do
    grep -aq 'tamsel-mem-map-file' "$binary" && grep -aq 'Tamsel-mutex' "$binary" \
      || die "$binary does not carry the real object names"
    ! grep -aqE 'tamsel-[A-Za-z0-9_]+-mem-map-file' "$binary" || die "$binary carries a test tag in its object names"
  done
  note "the packaged library and DLL use the real object names"
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DNM=i686-w64-mingw32-nm -DDLL="$dll" -DDLL_NAME=tamsel.dll \
    -DIMPORT_LIBRARY="$work/unpacked/zip/tamsel-$version-win32/lib/libtamsel.dll.a" -DMACHINE=x86 -P tests/win32/check_dll_tables.cmake
}

mkdir -p "$work"
[ $# -gt 0 ] || set -- native win32 packages
for what in "$@"; do
  case "$what" in
    native) check_native ;;
    win32) check_win32 ;;
    packages) check_packages ;;
    *) die "nothing to check called '$what' (native, win32 or packages)" ;;
  esac
done
