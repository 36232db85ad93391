#!/usr/bin/env bash
# The whole suite under the sanitizers: the asan preset (AddressSanitizer with
# UndefinedBehaviorSanitizer) and the tsan preset (ThreadSanitizer). Any report
# fails the test that caused it. The storms, the load test and the exit test run
# shorter here than natively; TAMSEL_STORM_SECONDS, TAMSEL_LOAD_SECONDS and
# TAMSEL_EXIT_RUNS set them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
ensure_packages "${NATIVE_PACKAGES[@]}"

export TAMSEL_STORM_SECONDS=${TAMSEL_STORM_SECONDS:-8}
export TAMSEL_LOAD_SECONDS=${TAMSEL_LOAD_SECONDS:-4}
# Each exit-while-calling run starts a sanitized process: a few dozen do here.
export TAMSEL_EXIT_RUNS=${TAMSEL_EXIT_RUNS:-30}
# Stop at the first race: in a helper process that ends the helper, which its
# test then notices.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}

for preset in asan tsan; do
  section "sanitizer suite: $preset"
  rm -f "build/$preset/reliability-figures.txt"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(jobs_for_build)"
  ctest --preset "$preset" -j "$(jobs_for_build)"
  if [ -f "build/$preset/reliability-figures.txt" ]; then
    note "figures ($preset):"
    cat "build/$preset/reliability-figures.txt"
  fi
done
