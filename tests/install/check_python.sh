#!/usr/bin/env bash
# The Python package as its users get it: the wheel that `scripts/package
# python` builds, installed into a fresh virtual environment without any
# package index, used against an installed library. A producer and a
# consumer run from it (tests/install/python_roundtrip.py), finding the
# library by TAMSEL_LIBRARY and by its system name, pytest finds the plugin
# through the wheel's entry point, and the wheel's tamsel-report makes a page
# of the plugin's jsonl.
#
# The library is a build of its own with object names of its own
# (TAMSEL_AREA_TAG=pythoncheck), so this never touches a real capture session.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh

work=$PWD/build/install-check/python
version=$(sed -n 's/^#define TAMSEL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' TamselDll/include/tamsel.h | paste -sd.)
major=${version%%.*}
python=/usr/bin/python3
ensure_packages cmake g++ make "${PACKAGE_PYTHON_PACKAGES[@]}" python3-pytest python3-plotly

section "the library alone, installed into $work/prefix"
rm -rf "$work" && mkdir -p "$work"
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTAMSEL_AREA_TAG=pythoncheck -DTAMSEL_BUILD_TESTS=OFF \
  -DTAMSEL_BUILD_BENCH=OFF -DTAMSEL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/build" -j "$(jobs_for_build)" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
library=$work/prefix/lib/libtamsel.so.$major
[ -f "$library" ] || die "no $library in the install"

bash scripts/package python
wheel=build/packages/tamsel-$version-py3-none-any.whl
[ -f "$wheel" ] || die "scripts/package python made no $wheel"

section "the wheel in a fresh virtual environment, installed without an index"
# System site packages: pytest comes from Debian, the plugin from the wheel.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --quiet "$wheel"
export PYTHONDONTWRITEBYTECODE=1
(cd "$work" && TAMSEL_LIBRARY=$library "$work/venv/bin/python" "$OLDPWD/tests/install/python_roundtrip.py")
# The system's name, libtamsel.so.0, found by the loader as an installed library is.
(cd "$work" && env -u TAMSEL_LIBRARY LD_LIBRARY_PATH="$work/prefix/lib" "$work/venv/bin/python" \
  "$OLDPWD/tests/install/python_roundtrip.py")

section "pytest finds the plugin through the wheel's entry point"
mkdir -p "$work/plugin"
cat >"$work/plugin/test_traffic.py" <<'TEST'
import tamsel

def test_shows_its_traffic(tamsel_capture):
    tamsel.log(tamsel.TrafficType.XcpFromMaster, bytes([0xF8, 0x00, 0x01]))
    tamsel_capture.wait_for(lambda r: r.name == "GET_SEED")
    assert False, "failing on purpose"
TEST
status=0
(cd "$work/plugin" && TAMSEL_LIBRARY=$library "$work/venv/bin/python" -m pytest -p no:cacheprovider \
  --tamsel-jsonl="$work/plugin/jsonl" test_traffic.py >"$work/plugin/out.txt" 2>&1) || status=$?
[ "$status" -eq 1 ] || { cat "$work/plugin/out.txt"; die "the inner test run should fail once (exit 1), not $status"; }
grep -q -- "- tamsel traffic -" "$work/plugin/out.txt" && grep -q "XCP M->S  CMD GET_SEED" "$work/plugin/out.txt" \
  || { cat "$work/plugin/out.txt"; die "the failing test's report does not show its traffic"; }
grep -q '"name":"GET_SEED"' "$work/plugin/jsonl/test_traffic.py_test_shows_its_traffic.jsonl" \
  || die "--tamsel-jsonl kept no file for the test"
note "the installed plugin shows a failing test's traffic and keeps its jsonl"

section "the wheel's tamsel-report (console script) makes a page of that jsonl"
"$work/venv/bin/tamsel-report" "$work/plugin/jsonl/test_traffic.py_test_shows_its_traffic.jsonl" \
  -o "$work/report.html" || die "tamsel-report from the wheel failed"
grep -q 'id="tamsel-figures"' "$work/report.html" && grep -q 'plotly.js v' "$work/report.html" \
  || die "tamsel-report's page lacks its figures or plotly.js"
note "the installed tamsel-report makes a page, its plotly.js in it"
