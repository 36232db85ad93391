#!/usr/bin/env bash
# Tamsel as its users meet it: installed into an empty prefix, then used from a
# project outside the source tree (tests/consumer/), built once with
# find_package(Tamsel) and once with pkg-config, and run: a producer and a
# consumer through the installed library. Then the packages that
# scripts/package makes, checked against lists of files.
#
#   tests/install/check_install.sh native    Linux install, consumer built both ways
#   tests/install/check_install.sh win32     the same for 32-bit Windows, cross-built with MinGW, run under Wine
#   tests/install/check_install.sh win64     the same for 64-bit Windows
#   tests/install/check_install.sh packages  the .debs (lintian too) and both zips, unpacked and used as
#                                            installs, and both installers, run under Wine
#   tests/install/check_install.sh installers  the installers alone
#
# The installs here are whole builds with object names of their own
# (TAMSEL_AREA_TAG=installcheck), so running the consumer never touches a real
# capture session. The packages carry the product: the .debs are installed into
# this machine's /usr with dpkg and purged again (only where no Tamsel package
# is installed already), and a program run against them loads a stand-in
# library of the same SONAME with the install check's object names; the zips'
# programs, and the installers, run in a Wine prefix of this check's own
# (prepare_windows; the installers' checks are in installers.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
source tests/install/installers.sh

here=tests/install
work=$PWD/build/install-check
tag=installcheck
version=$(sed -n 's/^#define TAMSEL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' TamselDll/include/tamsel.h | paste -sd.)
major=${version%%.*}

# expected LIST: the list with its placeholders filled in; a line with @PAGE@
# stands for one line per page of the documentation (docs/*.md).
expected() {
  local line page
  sed -e "s/@VERSION@/$version/g" -e "s/@MAJOR@/$major/g" "$here/$1" | while IFS= read -r line; do
    if [[ "$line" == *@PAGE@* ]]; then
      for page in docs/*.md; do printf '%s\n' "${line//@PAGE@/$(basename "$page")}"; done
    else
      printf '%s\n' "$line"
    fi
  done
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
  for tool in "$prefix"/bin/* "$prefix"/lib/wireshark/extcap/*; do
    runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
      "" | '$ORIGIN'*) ;;
      *) die "$tool searches $runpath for libraries; installed tools look beside themselves only" ;;
    esac
    [[ "$runpath" != *"$PWD"* ]] || die "$tool searches the build tree ($runpath)"
    "$tool" --help >/dev/null || die "$tool --help fails when installed"
    [ "$("$tool" --version)" = "$(basename "$tool") $version" ] || die "$tool --version does not say $version"
  done
  note "installed tools: RUNPATH relative to themselves, --help and --version run"
  local help
  help=$("$prefix/lib/wireshark/extcap/tamsel-extcap" --extcap-version | sed -n 's|.*{help=file://\([^}]*\)}.*|\1|p')
  [ "$help" = "$(realpath "$prefix")/share/doc/tamsel/docs/extcap.md" ] && [ -f "$help" ] \
    || die "tamsel-extcap's help ('$help') is not the docs/extcap.md it installed"
  [ "$(MANPATH=$prefix/share/man man -w tamsel-monitor)" = "$prefix/share/man/man1/tamsel-monitor.1.gz" ] \
    || die "man does not find tamsel-monitor(1) in $prefix/share/man"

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
  monitor_drains_sim "$tree/bin" "$what" "$build/tools"
  local said
  said=$(wine "$tree/bin/tamsel-extcap.exe" --extcap-interfaces </dev/null) \
    || die "tamsel-extcap.exe --extcap-interfaces fails in $what"
  grep -qx 'interface {value=tamsel}{display=Tamsel capture area (CCP/XCP)}' <<<"$said" \
    || die "tamsel-extcap.exe in $what does not list its interface: $said"
  # Its help is the tree's docs/extcap.md, wherever the tree lies.
  grep -Eq '^extcap \{version=[^}]*\}\{help=file:///[A-Za-z]:/[^}]*/docs/extcap\.md\}' <<<"$said" \
    || die "tamsel-extcap.exe in $what does not name the tree's docs/extcap.md as its help: $said"
  note "$what: tamsel-extcap.exe lists its interface, with the tree's docs/extcap.md as its help"
}

# monitor_drains_sim BIN WHAT OUT: tamsel-monitor.exe and tamsel-sim.exe run
# from BIN (a Unix or a Windows path) under Wine, the monitor taking the
# simulator's records; their files go to OUT.
monitor_drains_sim() {
  local bin=$1 what=$2 out=$3 monitor
  section "$what: tamsel-monitor.exe drains tamsel-sim.exe, both run from it under Wine"
  rm -rf "$out" && mkdir -p "$out" && : >"$out/monitor.err"
  wine "$bin/tamsel-monitor.exe" --all --duration 10 --format jsonl -o "$(winepath -w "$out/capture.jsonl")" \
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
  wine "$bin/tamsel-sim.exe" --duration 1 --rate 10 --comment "from $what" </dev/null >/dev/null \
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

# as_root COMMAND...: runs it as root, through sudo when this is not root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    command -v sudo >/dev/null 2>&1 || die "installing the .debs needs root: run as root or install sudo"
    sudo "$@"
  fi
}

# deb_files DEB: every file and link the package holds, absolute, links with their target.
deb_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print substr($6, 2) ($7 ? " " $7 " " $8 : "")}'
}

check_packages() {
  ensure_packages lintian pkgconf man-db tshark
  bash scripts/package deb zip installer
  local zip multiarch
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  section "what the packages hold"
  local listing deb package debs=()
  listing=$(expected expected-deb.txt | sed "s/@MULTIARCH@/$multiarch/g")
  for package in $(printf '%s\n' "$listing" | cut -f1 | sort -u); do
    deb=build/packages/${package}_$version-1_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || die "scripts/package made no $deb"
    same_files "$deb" "$(printf '%s\n' "$listing" | awk -F'\t' -v p="$package" '$1 == p {print $2}')" \
      "$(deb_files "$deb")"
    debs+=("$deb")
  done

  # The packages carry the product: the real object names.
  rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
  for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/unpacked/deb"
  done
  local lib=$work/unpacked/deb/usr/lib/$multiarch/libtamsel.so.$version
  local binaries=("$lib") arch dlls=()
  for arch in win32 win64; do
    zip=build/packages/tamsel-$version-$arch.zip
    [ -f "$zip" ] || die "scripts/package made no $zip"
    # Everything inside one folder named like the zip.
    ! unzip -Z1 "$zip" | grep -v "^tamsel-$version-$arch/" | grep -q . || die "$zip holds files outside tamsel-$version-$arch/"
    unzip -q "$zip" -d "$work/unpacked/$arch"
    dlls+=("$work/unpacked/$arch/tamsel-$version-$arch/bin/tamsel.dll")
  done
  binaries+=("${dlls[@]}")
  for binary in "${binaries[@]}"; do
    grep -aq 'tamsel-mem-map-file' "$binary" && grep -aq 'Tamsel-mutex' "$binary" \
      || die "$binary does not carry the real object names"
    ! grep -aqE 'tamsel-[A-Za-z0-9_]+-mem-map-file' "$binary" || die "$binary carries a test tag in its object names"
  done
  note "the packaged library and DLLs use the real object names"
  # Each DLL's version resource holds its strings in UTF-16.
  local dll wide
  for dll in "${dlls[@]}"; do
    wide=$(strings -el "$dll")
    grep -qx "$version" <<<"$wide" && grep -q 'SPDX-License-Identifier: Apache-2.0' <<<"$wide" \
      || die "$dll has no version resource naming $version and its licence"
  done

  prepare_windows
  for arch in win32 win64; do
    check_windows_tree "$arch" "$work/unpacked/$arch/tamsel-$version-$arch" "tamsel-$version-$arch.zip"
  done
  check_installers

  check_deb_control "$lib" "${debs[@]}"
  install_debs "$multiarch" "${debs[@]}"
}

# check_deb_control LIB DEB...: the fields and control files that tie the three
# packages together (LIB: the unpacked shared library).
check_deb_control() {
  local lib=$1 deb
  shift
  local libpkg=libtamsel$major
  for deb in "$@"; do
    [ "$(dpkg-deb -f "$deb" Source)" = tamsel ] || die "$deb does not name the source package tamsel"
    case "$(dpkg-deb -f "$deb" Package)" in
      "$libpkg")
        [[ "$(dpkg-deb -f "$deb" Depends)" == "libc6 (>= "* ]] || die "$libpkg does not depend on libc6"
        rm -rf "$work/control" && mkdir -p "$work/control" && dpkg-deb -e "$deb" "$work/control"
        [ ! -e "$work/control/postinst" ] && [ ! -e "$work/control/postrm" ] \
          || die "$libpkg has maintainer scripts; dpkg's ldconfig trigger does their work"
        grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || die "$libpkg does not activate the ldconfig trigger"
        grep -qx "libtamsel $major $libpkg (>= [0-9.]*)" "$work/control/shlibs" || die "$libpkg has no shlibs line"
        # The symbols file lists exactly what the library exports.
        diff <(sed -n 's/^ \([A-Za-z]*\)@Base .*/\1/p' "$work/control/symbols" | sort) \
             <(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sort) \
          || die "the symbols file of $libpkg and the library's exports differ (- symbols file, + library)"
        ;;
      libtamsel-dev)
        [ "$(dpkg-deb -f "$deb" Depends)" = "$libpkg (= $version-1)" ] \
          || die "libtamsel-dev must depend on exactly $libpkg (= $version-1), not '$(dpkg-deb -f "$deb" Depends)'"
        ;;
      tamsel-tools)
        [[ "$(dpkg-deb -f "$deb" Depends)" == "$libpkg (>= $version), "* ]] \
          || die "tamsel-tools does not depend on $libpkg (>= $version)"
        ;;
    esac
  done
  # The Debian changelog, made from CHANGELOG.md, starts with this version.
  zcat "$work/unpacked/deb/usr/share/doc/$libpkg/changelog.Debian.gz" >"$work/changelog.Debian"
  [ "$(dpkg-parsechangelog -l "$work/changelog.Debian" -S Version)" = "$version-1" ] \
    || die "the Debian changelog does not start with $version-1"
  note "control: Source, Depends, shlibs, symbols and the ldconfig trigger as they should be, no maintainer scripts"
}

# install_debs MULTIARCH DEB...: installs the packages into this machine with
# dpkg, uses them from /usr as a user would, then purges them and checks that
# nothing of them is left. A machine on which any Tamsel package is installed
# already is left alone: the check could not tell that one from its own.
install_debs() {
  local multiarch=$1 package status
  shift
  local packages=(tamsel-tools libtamsel-dev "libtamsel$major")
  for package in "${packages[@]}" tamsel; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    case "$status" in
      "" | not-installed) ;;
      *) die "$package is on this machine ($status); this check installs Tamsel's packages into /usr and purges them after, so it runs only where none is: remove it (dpkg --purge $package), or check elsewhere" ;;
    esac
  done

  section "the .debs installed into /usr with dpkg -i"
  # Whatever happens from here on, the packages leave with the check.
  trap 'purge_debs' EXIT
  trap 'exit 130' INT TERM
  debs_to_purge=("${packages[@]}")
  # A minimal image may keep dpkg from writing manual pages; these are part of the check.
  as_root dpkg --path-include='/usr/share/man/*' -i "$@" >"$work/dpkg.log" 2>&1 \
    || { cat "$work/dpkg.log"; die "dpkg -i fails"; }

  # Outputs are read whole before they are searched: grep -q stopping early
  # would fail the writer with SIGPIPE under pipefail.
  local said
  said=$(ldconfig -p)
  # (With /lib merged into /usr, the loader may name either.)
  grep -Eq "libtamsel\.so\.$major .*=> (/usr)?/lib/$multiarch/libtamsel\.so\.$major\$" <<<"$said" \
    || die "the ldconfig cache does not list libtamsel.so.$major after the install (the trigger?)"
  # The tools from PATH (they load the installed library; --help and --version
  # only attach and let go, so a capture session on this machine is not touched).
  [ "$(command -v tamsel-monitor)" = /usr/bin/tamsel-monitor ] || die "tamsel-monitor is not /usr/bin/tamsel-monitor on PATH"
  [ "$(tamsel-monitor --version)" = "tamsel-monitor $version" ] || die "tamsel-monitor --version from PATH does not say $version"
  tamsel-monitor --help >/dev/null || die "tamsel-monitor --help fails"
  [ "$(man -w tamsel-monitor)" = /usr/share/man/man1/tamsel-monitor.1.gz ] || die "man does not find tamsel-monitor(1)"
  said=$(MANWIDTH=200 man -P cat tamsel-monitor 2>/dev/null)
  grep -q 'tamsel-monitor - show the CCP and XCP traffic' <<<"$said" || die "man tamsel-monitor does not show the page"
  # A call's name leads to tamsel(3) (man names the file the link points to).
  [ "$(man -w GetXcpCommand)" = /usr/share/man/man3/tamsel.3.gz ] || die "man GetXcpCommand does not find tamsel(3)"
  note "tamsel-monitor runs from PATH; man tamsel-monitor and man GetXcpCommand show their pages"
  # Wireshark finds the extcap in its own extcap folder (tshark only lists it
  # here), and its Help is the docs/extcap.md that tamsel-tools installed.
  said=$(tshark -D 2>/dev/null || true)
  grep -Eq '^[0-9]+\. tamsel \(Tamsel capture area \(CCP/XCP\)\)$' <<<"$said" \
    || die "tshark -D does not list the interface of the installed tamsel-extcap"
  said=$("/usr/lib/$multiarch/wireshark/extcap/tamsel-extcap" --extcap-version)
  grep -qF '{help=file:///usr/share/doc/tamsel-tools/docs/extcap.md}' <<<"$said" \
    && [ -f /usr/share/doc/tamsel-tools/docs/extcap.md ] || die "tamsel-extcap's help is not tamsel-tools's docs/extcap.md: $said"
  note "tshark -D lists the installed extcap's interface; its help is tamsel-tools's docs/extcap.md"

  # A user's project against /usr: no prefix given, found where Debian puts it.
  local standin=$work/deb-standin
  fresh_install "$work/deb-standin-build" "$standin" -DTAMSEL_BUILD_TOOLS=OFF -DTAMSEL_BUILD_MAN_PAGES=OFF
  rm -rf "$work/consumer-deb-cmake" "$work/consumer-deb-pkgconfig"
  cmake -S tests/consumer -B "$work/consumer-deb-cmake" >/dev/null
  grep -qx "Tamsel_DIR:PATH=/usr/lib/$multiarch/cmake/Tamsel" "$work/consumer-deb-cmake/CMakeCache.txt" \
    || die "find_package(Tamsel) did not find the package in /usr/lib/$multiarch/cmake/Tamsel"
  cmake --build "$work/consumer-deb-cmake" >/dev/null
  [ "$(pkg-config --modversion tamsel)" = "$version" ] || die "pkg-config does not find tamsel $version in /usr"
  mkdir -p "$work/consumer-deb-pkgconfig"
  # shellcheck disable=SC2046 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror tests/consumer/consumer.c -o "$work/consumer-deb-pkgconfig/tamsel_consumer" \
    $(pkg-config --cflags --libs tamsel)
  local consumer
  for consumer in "$work/consumer-deb-cmake/tamsel_consumer" "$work/consumer-deb-pkgconfig/tamsel_consumer"; do
    said=$(ldd "$consumer")
    grep -Eq "libtamsel\.so\.$major => (/usr)?/lib/$multiarch/libtamsel\.so\.$major " <<<"$said" \
      || die "$consumer does not load the installed libtamsel.so.$major"
    # Run against the stand-in, so that the product's area is not touched.
    said=$(LD_LIBRARY_PATH=$standin/lib ldd "$consumer")
    grep -q "libtamsel.so.$major => $standin/lib/" <<<"$said" || die "$consumer does not take the stand-in library"
    LD_LIBRARY_PATH=$standin/lib "$consumer"
  done
  note "a user's project builds against /usr with find_package and with pkg-config, and runs"

  section "the .debs purged"
  purge_debs
  trap - EXIT INT TERM
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = not-installed ] || die "$package is still known to dpkg ($status) after the purge"
  done
  local left=() file deb
  for deb in "$@"; do
    while read -r file _; do
      if [ -e "$file" ] || [ -L "$file" ]; then left+=("$file"); fi
    done < <(deb_files "$deb")
  done
  for file in /usr/share/doc/libtamsel$major /usr/share/doc/libtamsel-dev /usr/share/doc/tamsel-tools \
              "/usr/lib/$multiarch/cmake/Tamsel"; do
    if [ -e "$file" ]; then left+=("$file"); fi
  done
  [ ${#left[@]} -eq 0 ] || die "left behind after dpkg --purge: ${left[*]}"
  said=$(ldconfig -p)
  ! grep -q 'libtamsel\.so' <<<"$said" || die "the ldconfig cache still lists libtamsel after the purge"
  ! pkg-config --exists tamsel || die "pkg-config still finds tamsel after the purge"
  note "dpkg --purge leaves no file, directory, cache entry or pkg-config file of theirs behind"
}

# The packages install_debs installed, purged at most once.
debs_to_purge=()
purge_debs() {
  [ ${#debs_to_purge[@]} -gt 0 ] || return 0
  as_root dpkg --purge "${debs_to_purge[@]}" >"$work/dpkg-purge.log" 2>&1 \
    || { cat "$work/dpkg-purge.log"; debs_to_purge=(); die "dpkg --purge fails"; }
  debs_to_purge=()
}

mkdir -p "$work"
[ $# -gt 0 ] || set -- native win32 win64 packages
for what in "$@"; do
  case "$what" in
    native) check_native ;;
    win32 | win64) check_windows "$what" ;;
    packages) check_packages ;;
    installers) bash scripts/package installer && check_installers ;;
    *) die "nothing to check called '$what' (native, win32, win64, packages or installers)" ;;
  esac
done
