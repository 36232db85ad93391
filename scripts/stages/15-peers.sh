#!/usr/bin/env bash
# Tamsel against real XCP peers that nobody here wrote (see the peers
# directory's README.md): XCPlite's c_demo, unpacked into the build tree,
# patched to listen on loopback (tools/tests/peers/c_demo/) and built with
# CMake; then our master configures DAQ on c_demo's counters through
# tamsel-tap, over UDP and over TCP, and the capture (its names and values by
# c_demo's A2L among it) is checked against c_demo, and the dissector's and the
# Python package's reading of it (Debian's python3) against the monitor's
# (tools/tests/peers/). A build tree of its own (build/peers), so that its
# capture area never meets ctest's in build/default.
#
# The peers come from TAMSEL_PEERS_DIR, else ../shared/peers beside the project.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
ensure_packages "${NATIVE_PACKAGES[@]}"

peers=${TAMSEL_PEERS_DIR:-../shared/peers}
tarball=$peers/xcplite-src.tar.gz
[ -f "$tarball" ] || die "no XCPlite to test against: $tarball is missing (set TAMSEL_PEERS_DIR to the directory that holds xcplite-src.tar.gz)"

build=build/peers
section "XCPlite's c_demo from $tarball"
rm -rf "$build/xcplite"
mkdir -p "$build/xcplite"
tar -xzf "$tarball" -C "$build/xcplite"
[ -f "$build/xcplite/xcplite/examples/c_demo/src/main.c" ] || die "$tarball holds no xcplite/examples/c_demo/src/main.c"
cmake -S tools/tests/peers/c_demo -B "$build/c_demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXCPLITE_SOURCE_DIR="$PWD/$build/xcplite/xcplite" >/dev/null
cmake --build "$build/c_demo" --target c_demo -j "$(jobs_for_build)" >/dev/null

section "the peer tests"
# The test copy and the test-bin tools they run, under a tag of their own.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_TEST_AREA_TAG=peers -DTAMSEL_AREA_TAG= \
  -DTAMSEL_WERROR=ON -DTAMSEL_BUILD_BENCH=OFF -DTAMSEL_BUILD_MAN_PAGES=OFF \
  -DTAMSEL_C_DEMO="$PWD/$build/c_demo/c_demo" >/dev/null
cmake --build "$build" --target tamsel_peer_tests -j "$(jobs_for_build)"
ctest --test-dir "$build" -L '^peers$' --output-on-failure
