#!/usr/bin/env bash
# The native suite: library, store and interface tests, reliability tests, tools
# and benchmark smoke runs, in the default preset.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
ensure_packages "${NATIVE_PACKAGES[@]}"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(jobs_for_build)"
# ctest hides what passing tests print; the reliability tests' figures are kept.
figures=build/default/reliability-figures.txt
rm -f "$figures"
status=0
ctest --preset default -j "$(jobs_for_build)" || status=$?
if [ -s "$figures" ]; then
  section "reliability figures"
  cat "$figures"
fi
exit $status
