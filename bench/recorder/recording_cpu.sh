#!/usr/bin/env bash
# Whole-program recording cost: tirvalescope-devicesim shows a still screen
# (no animation step) or the phone moving 30 times a second, the real viewer
# shows it on an Xvfb display with automatic recording on, and this script
# reports the viewer's and the recorder's CPU in percent of one core over the
# measured seconds (after a warm-up), and the recorded file's length beside
# the time the recording ran.
#
#   bench/recorder/recording_cpu.sh [still|phone ...]     (default: still phone)
#
# Environment: BUILD (build tree, default build; several separated by spaces
# are run turn about, so they are measured under the same load),
# SECONDS_MEASURED (default 15), WARMUP (default 6), REPEAT (default 1; with
# more, a last row per tree and scene gives the medians).
set -euo pipefail
cd "$(dirname "$0")/../.."

builds=(${BUILD:-build})
measured=${SECONDS_MEASURED:-15}
warmup=${WARMUP:-6}
repeat=${REPEAT:-1}
scenes=("$@")
((${#scenes[@]})) || scenes=(still phone)
for b in "${builds[@]}"; do
  for p in tirvalescope tirvalescope-devicesim tirvalescope-recorder; do
    [ -x "$b/bin/$p" ] || { echo "build $p first: cmake --build $b --target $p" >&2; exit 1; }
  done
done

. bench/bench_env.sh
bench_work reccpu

bench_xvfb 1280x1024x24

# The recorder this viewer started: the child of nobody we know, found by
# its program path (unique to the build tree) and its viewer's channel folder.
recorderOf() {
  local prog=$1 chan=$2 p
  for p in $(pgrep -f "^$prog" || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "PLOVERNEST_CHANNEL_DIR=$chan" && { echo "$p"; return; }
  done
}

printf '%-28s %-6s %11s %13s %9s %9s\n' tree scene viewer_%core recorder_%core file_s ran_s
runs=()
for scene in "${scenes[@]}"; do
  for ((r = 0; r < repeat; r++)); do for b in "${builds[@]}"; do runs+=("$scene:$b"); done; done
done
n=0
for run in "${runs[@]}"; do
  n=$((n + 1))
  scene=${run%%:*}
  b=${run#*:}
  bin=$(realpath "$b/bin")
  fps=30
  [ "$scene" = still ] && fps=0
  dir=$work/$scene.$n
  mkdir -p "$dir/chan"
  "$bin/tirvalescope-devicesim" --scene phone --fps "$fps" --broker-port 0 --quiet >"$dir/devicesim.out" 2>&1 &
  sim=$!
  pids+=($sim)
  port=$(broker_port_of "$dir/devicesim.out")
  DISPLAY=$display QT_QPA_PLATFORM=xcb PLOVERNEST_HOME=$dir PLOVERNEST_CHANNEL_DIR=$dir/chan \
    PLOVERNEST_SETTINGS=$dir/settings.conf TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1 \
    "$bin/tirvalescope" -T bench -M 128 -serverIP 127.0.0.1 -serverPort "$port" \
    --quit-after $((warmup + measured + 3)) >"$dir/viewer.out" 2>&1 &
  viewer=$!
  pids+=($viewer)
  sleep "$warmup"
  rec=$(recorderOf "$bin/tirvalescope-recorder" "$dir/chan")
  [ -n "$rec" ] || { echo "no recorder for $b $scene" >&2; }
  v0=$(cpuTicks "$viewer"); r0=$( [ -n "$rec" ] && cpuTicks "$rec" || echo 0)
  t0=$(date +%s.%N)
  sleep "$measured"
  v1=$(cpuTicks "$viewer"); r1=$( [ -n "$rec" ] && cpuTicks "$rec" || echo 0)
  t1=$(date +%s.%N)
  wait "$viewer" || true
  kill "$sim"; wait "$sim" || true
  [ -n "$rec" ] && for _ in $(seq 50); do kill -0 "$rec" 2>/dev/null || break; sleep 0.2; done
  file=$(find "$dir" -name '*.wmv' | head -1)
  flen=-
  [ -n "$file" ] && flen=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file" 2>/dev/null || echo -)
  ran=$(awk -v w="$warmup" -v m="$measured" 'BEGIN { printf "%.1f", w + m + 3 }')
  printf '%-28s %-6s %11s %13s %9s %9s\n' "$b" "$scene" \
    "$(awk -v a="$v0" -v b="$v1" -v s="$t0" -v e="$t1" -v hz="$ticks" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')" \
    "$(awk -v a="$r0" -v b="$r1" -v s="$t0" -v e="$t1" -v hz="$ticks" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')" \
    "$flen" "$ran" | tee -a "$work/rows"
done
if ((repeat > 1)); then
  for scene in "${scenes[@]}"; do for b in "${builds[@]}"; do
    awk -v s="$scene" -v t="$b" '$1 == t && $2 == s { v[n + 0] = $3; r[n + 0] = $4; n++ }
      function med(a, n,   i, j, x) { for (i = 1; i < n; i++) { x = a[i]; for (j = i - 1; j >= 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
                                      return n % 2 ? a[int(n / 2)] : (a[n / 2 - 1] + a[n / 2]) / 2 }
      END { if (n) printf "%-28s %-6s %11.1f %13.1f %9s %9s  (median of %d)\n", t, s, med(v, n), med(r, n), "", "", n }' "$work/rows"
  done; done
fi
