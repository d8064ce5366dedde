#!/usr/bin/env bash
# A long fuzzing campaign over the screen road's parsers: the rectangle
# decoders, the RFB opening and the mobile message reader, one target after
# the other at the lowest priority, each up to a number of executions and a
# share of the time left before an end time.
#
#   fuzz/run-long.sh [target...]
#
# Environment:
#   FUZZ_RUNS     executions per target (default 10000000)
#   FUZZ_END      end of the whole campaign, anything `date -d` reads
#                 (default: 8 minutes per target from now)
#   FUZZ_BUILD    build tree with -DTIRV_FUZZ=ON and clang (default build-fuzz;
#                 configured and built here when missing)
#
# Each target fuzzes a working copy of fuzz/corpus/<target>/ in
# $FUZZ_BUILD/fuzz-work/<target>/ (the committed corpus stays small; copy a
# finding's input there by hand with a name that says what it covers).
# Crashes, leaks and time-outs land in $FUZZ_BUILD/fuzz-artifacts/<target>/,
# logs in $FUZZ_BUILD/fuzz-logs/, and a summary table in
# $FUZZ_BUILD/fuzz-logs/summary.txt.
set -uo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(decode_raw decode_rre decode_hextile decode_tight decode_zrle decode_update handshake_client mobile_reader)
fi
runs=${FUZZ_RUNS:-10000000}
build=${FUZZ_BUILD:-build-fuzz}
if [ -n "${FUZZ_END:-}" ]; then
  end=$(date -d "$FUZZ_END" +%s)
else
  end=$(($(date +%s) + 480 * ${#targets[@]}))
fi

if [ ! -f "$build/build.ninja" ]; then
  LAUNCHER=()
  if command -v ccache >/dev/null 2>&1; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
    -DTIRV_FUZZ=ON -DTIRV_GUI=OFF -DTIRV_BENCH=OFF >/dev/null
fi
nice -n 19 cmake --build "$build" --target "${targets[@]/#/fuzz_}" >/dev/null || exit 1

logs=$build/fuzz-logs
mkdir -p "$logs"
summary=$logs/summary.txt
printf '%-18s %12s %9s %8s %8s %8s %s\n' target executions exec/s cov ft seconds result >"$summary"

left=${#targets[@]}
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  art=$build/fuzz-artifacts/$t
  mkdir -p "$work" "$art"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null
  now=$(date +%s)
  budget=$(((end - now) / left))
  left=$((left - 1))
  if ((budget < 30)); then
    printf '%-18s %12s %9s %8s %8s %8s %s\n' "$t" - - - - - "skipped (no time left)" >>"$summary"
    continue
  fi
  log=$logs/$t.log
  start=$(date +%s)
  # -timeout: one input may take at most 10 s; -rss_limit_mb: an input that
  # makes a decoder hold more than 2 GiB is a finding too.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 19 "$build/bin/fuzz_$t" -runs="$runs" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$art/" "$work" >"$log" 2>&1
  rc=$?
  secs=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if ((rc != 0)); then
    result="FINDING rc=$rc: $(grep -m1 -E 'ERROR: |runtime error|ALARM|out-of-memory' "$log" | cut -c1-120)"
  fi
  printf '%-18s %12s %9s %8s %8s %8s %s\n' "$t" "${execs:--}" "${speed:--}" "${cov:--}" "${ft:--}" "$secs" "$result" >>"$summary"
done
cat "$summary"
