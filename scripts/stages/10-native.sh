#!/usr/bin/env bash
# The native suite: library, store and interface tests, in the default preset.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
ensure_packages "${NATIVE_PACKAGES[@]}"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(jobs_for_build)"
ctest --preset default -j "$(jobs_for_build)"
