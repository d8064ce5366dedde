#!/usr/bin/env bash
# Whole-program screen road measurement: tirvalescope-devicesim plays a scene
# at 60 steps per second, the real viewer shows it on an Xvfb display, and
# this script reports, for each scene,
#   - the viewer's CPU in percent of one core, from /proc/<pid>/stat over the
#     measured seconds (after a warm-up),
#   - the latency from the phone sending an update to the end of the
#     viewer's first paint that started after the update was decoded: the
#     phone writes its send times (--send-times), the viewer its decode and
#     paint times (--stats-file FILE -> FILE.timeline), both on the steady
#     clock that processes of one machine share; the n-th update sent is the
#     n-th update the viewer decoded (one update per request, in order),
#   - for the video scene, the floor measured in the same run just before
#     the viewer: the same JPEG pictures decoded by bare libjpeg-turbo into
#     32-bit rows at the same pace (bench_jpeg_floor), and the viewer's CPU
#     as a multiple of it.
#
#   bench/view/fullscreen_60fps.sh [scene...]     (default: video phone)
#
# Environment: BUILD (build tree, default build), SECONDS_MEASURED (default
# 20), WARMUP (default 8), FPS (default 60), REPEAT (runs of each scene,
# default 1; with more, a last row per scene gives the medians),
# KEEP=1 keeps the work folder, REPORT=0 runs the viewer without its session
# report and health sampling (REPORT=both runs each scene with and without,
# turn about, so both are measured under the same load).
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=${BUILD:-build}/bin
measured=${SECONDS_MEASURED:-20}
warmup=${WARMUP:-8}
fps=${FPS:-60}
repeat=${REPEAT:-1}
scenes=("$@")
((${#scenes[@]})) || scenes=(video phone)
for p in tirvalescope tirvalescope-devicesim bench_jpeg_floor; do
  [ -x "$bin/$p" ] || { echo "build $p first: cmake --build ${BUILD:-build} --target $p" >&2; exit 1; }
done

. bench/bench_env.sh
bench_work fullscreen

bench_xvfb 1280x1024x24


# Latencies (ms) of the updates sent at or after the first measured paint
# and at least 4 s after the first update (the viewer shows the picture
# only once the session has settled).
latencies() {
  awk '
    BEGIN { ns = nd = np = 0 }
    FILENAME == ARGV[1] && $1 == "s" { sent[ns++] = $2 }
    FILENAME == ARGV[2] && $1 == "u" { dec[nd++] = $2 }
    FILENAME == ARGV[2] && $1 == "p" { ps[np] = $2; pe[np++] = $3 }
    END {
      if (np == 0) exit
      p = 0
      for (k = 0; k < ns && k < nd; k++) {
        if (sent[k] < ps[0] || sent[k] < sent[0] + 4e9) continue
        while (p < np && ps[p] < dec[k]) p++
        if (p == np) break
        printf "%.3f\n", (pe[p] - sent[k]) / 1e6
      }
    }' "$1" "$2" | sort -n
}
percentile() { awk -v q="$1" '{ v[n++] = $1 } END { if (n == 0) { print "-"; exit } i = int(n * q); if (i >= n) i = n - 1; print v[i] }'; }

report=${REPORT:-1}
case $report in
  1) modes=(on) ;;
  0) modes=(off) ;;
  both) modes=(on off) ;;
  *) echo "REPORT is 1, 0 or both" >&2; exit 1 ;;
esac
printf '%-7s %-6s %9s %9s %6s %8s %8s %11s %11s %8s\n' scene report cpu_%core floor_%core ratio paints/s updates \
  median_ms p95_ms samples
runs=()
for scene in "${scenes[@]}"; do
  for ((r = 0; r < repeat; r++)); do for mode in "${modes[@]}"; do runs+=("$scene:$mode"); done; done
done
n=0
for run in "${runs[@]}"; do
  n=$((n + 1))
  scene=${run%%:*}
  mode=${run#*:}
  no_report=0
  [ "$mode" = off ] && no_report=1
  dir=$work/$scene-$mode.$n
  mkdir -p "$dir/chan"
  floor=-
  if [ "$scene" = video ]; then
    "$bin/bench_jpeg_floor" --fps "$fps" --seconds "$measured" --warmup 2 >"$dir/floor.txt"
    floor=$(sed -n 's/^floor_cpu_percent=//p' "$dir/floor.txt")
  fi
  "$bin/tirvalescope-devicesim" --scene "$scene" --fps "$fps" --broker-port 0 --quiet \
    --send-times "$dir/send.txt" >"$dir/devicesim.out" 2>&1 &
  sim=$!
  pids+=($sim)
  port=$(broker_port_of "$dir/devicesim.out")

  DISPLAY=$display QT_QPA_PLATFORM=xcb PLOVERNEST_HOME=$dir PLOVERNEST_CHANNEL_DIR=$dir/chan \
    PLOVERNEST_SETTINGS=$dir/settings.conf TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1 \
    TIRVALESCOPE_NO_SESSION_REPORT=$no_report \
    "$bin/tirvalescope" -T bench -serverIP 127.0.0.1 -serverPort "$port" --stats-file "$dir/stats.txt" \
    --stats-warmup "$warmup" --quit-after $((warmup + measured + 3)) >"$dir/viewer.out" 2>&1 &
  viewer=$!
  pids+=($viewer)
  sleep "$warmup"  # the viewer quits 3 s after the measured seconds, so the last CPU reading finds it
  c0=$(cpuTicks "$viewer")
  t0=$(date +%s.%N)
  sleep "$measured"
  c1=$(cpuTicks "$viewer")
  t1=$(date +%s.%N)
  wait "$viewer" || true
  kill "$sim"
  wait "$sim" || true

  cpu=$(awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" -v hz="$ticks" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')
  paints=$(sed -n 's/^paints=//p' "$dir/stats.txt")
  secs=$(sed -n 's/^seconds=//p' "$dir/stats.txt")
  rate=$(awk -v p="${paints:-0}" -v s="${secs:-0}" 'BEGIN { printf "%.1f", (s > 0 ? p / s : 0) }')
  latencies "$dir/send.txt" "$dir/stats.txt.timeline" >"$dir/latency_ms.txt"
  sent=$(grep -c '^s ' "$dir/send.txt" || true)
  ratio=-
  [ "$floor" != - ] && ratio=$(awk -v c="$cpu" -v f="$floor" 'BEGIN { printf "%.2f", (f > 0 ? c / f : 0) }')
  printf '%-7s %-6s %9s %9s %6s %8s %8s %11s %11s %8s\n' "$scene" "$mode" "$cpu" "$floor" "$ratio" "$rate" "$sent" \
    "$(percentile 0.5 <"$dir/latency_ms.txt")" "$(percentile 0.95 <"$dir/latency_ms.txt")" \
    "$(wc -l <"$dir/latency_ms.txt")" | tee -a "$work/rows.txt"
done
if ((repeat > 1)); then
  for scene in "${scenes[@]}"; do for mode in "${modes[@]}"; do
    awk -v s="$scene" -v m="$mode" '
      function median(col,   n, i, j, t, v) {
        n = 0
        for (i = 1; i <= rows; i++) if (row[i, col] != "-") v[++n] = row[i, col] + 0
        if (n == 0) return "-"
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      $1 == s && $2 == m { rows++; for (c = 3; c <= NF; c++) row[rows, c] = $c }
      END {
        printf "%-7s %-6s %9s %9s %6s %8s %8s %11s %11s %8s\n", "median", m, median(3), median(4), median(5),
          median(6), median(7), median(8), median(9), rows " runs"
      }' "$work/rows.txt"
  done; done
fi
