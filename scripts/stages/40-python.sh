#!/usr/bin/env bash
# The Python package: type checks, its tests against the test copy and the
# test-bin tools of a build tree of its own (preset python, so that its
# capture area never meets ctest's), tamsel-report's pages looked at in
# headless Chromium, and its benchmarks' smoke runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
# Debian's Python, with its pytest: not whatever python3 comes first on PATH.
python=/usr/bin/python3
ensure_packages "${NATIVE_PACKAGES[@]}" python3 python3-pytest python3-mypy python3-plotly chromium
cmake --preset python >/dev/null
cmake --build --preset python -j "$(jobs_for_build)"
ctest --test-dir build/python -R '^python\.name_tables$' --output-on-failure

export TAMSEL_LIBRARY=$PWD/build/python/lib/libtamsel-test.so.0
export TAMSEL_TEST_BIN=$PWD/build/python/test-bin
export PYTHONPATH=$PWD/python/src
export PYTHONDONTWRITEBYTECODE=1
section "mypy --strict python/src"
"$python" -m mypy --config-file python/pyproject.toml --cache-dir build/python/mypy-cache python/src
section "pytest python/tests"
(cd python && "$python" -m pytest -p no:cacheprovider tests)
section "benchmark smoke runs (figures only)"
"$python" python/bench/bench_python.py --seconds 0.5
"$python" python/bench/bench_report.py --records 20000
