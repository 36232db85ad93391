#!/usr/bin/env bash
# The fuzz targets of the record stream, of tamsel-tap's framing and of the DAQ layout tracker, built with
# clang's libFuzzer, ASan and UBSan (the `fuzz` preset). Each first replays its committed corpus, among them
# every input that once found a fault, then fuzzes for TAMSEL_FUZZ_SECONDS
# (60 by default) from that corpus. A longer run by hand, e.g. an hour each:
#   TAMSEL_FUZZ_SECONDS=3600 scripts/test fuzz
# What a run finds is left in build/fuzz/artifacts/<target>/ (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
ensure_packages cmake make clang
ensure_packages "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"

seconds=${TAMSEL_FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(jobs_for_build)"

failed=0
for target in record_stream scribbled_header xcp_eth_framing daq_tracker; do
  binary=build/fuzz/fuzz/fuzz_$target
  seeds=fuzz/corpus/$target
  grown=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target
  log=build/fuzz/fuzz_$target.log
  mkdir -p "$grown" "$artifacts"

  note "fuzz_$target: replaying $(find "$seeds" -type f | wc -l) committed inputs"
  if ! "$binary" "$seeds"/* >"$log" 2>&1; then
    tail -n 40 "$log"
    note "fuzz_$target: a committed input fails (log: $log)"
    failed=1
    continue
  fi

  note "fuzz_$target: fuzzing for $seconds s"
  # New inputs go to the build tree; the committed corpus is only read.
  if "$binary" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$grown" "$seeds" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$log" || true
  else
    tail -n 60 "$log"
    note "fuzz_$target: FOUND A FAULT; the input is in $artifacts/ (log: $log)"
    failed=1
  fi
done
exit $failed
