#!/usr/bin/env bash
# Viewers side by side: for 1, 2, 4 and 8 viewers, each against its own
# tirvalescope-devicesim (the animated phone scene), all on one Xvfb
# display, this script reports per viewer
#   - CPU in percent of one core over the measured seconds (after a
#     warm-up), from /proc/<pid>/stat,
#   - resident memory (VmRSS) and its proportional share (Pss, shared
#     library pages divided among the processes that map them) at the end
#     of the measured seconds, from /proc/<pid>/status and smaps_rollup,
# as the median over the viewers of that round, with the largest beside it.
#
#   bench/scale/scale.sh [counts...]     (default: 1 2 4 8)
#
# Environment: BUILD (build tree, default build), SCENE (phone or video,
# default phone), FPS (the phone's steps per second, default 15),
# SECONDS_MEASURED (default 20), WARMUP (default 10), KEEP=1 keeps the work
# folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=${BUILD:-build}/bin
measured=${SECONDS_MEASURED:-20}
warmup=${WARMUP:-10}
fps=${FPS:-15}
scene=${SCENE:-phone}
counts=("$@")
((${#counts[@]})) || counts=(1 2 4 8)
for p in tirvalescope tirvalescope-devicesim; do
  [ -x "$bin/$p" ] || { echo "build $p first: cmake --build ${BUILD:-build} --target $p" >&2; exit 1; }
done

. bench/bench_env.sh
bench_work scale

bench_xvfb 2560x1600x24

rssKb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
pssKb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
# median and largest of the numbers on standard input
stats() { sort -n | awk '{ v[n++] = $1 } END { if (n == 0) { print "- -"; exit }
  m = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2; printf "%.1f %.1f\n", m, v[n - 1] }'; }

printf '%-8s %12s %9s %12s %9s %12s %9s\n' viewers cpu_%core max rss_MB max pss_MB max
for count in "${counts[@]}"; do
  round=$work/round$count
  sims=()
  viewers=()
  for ((k = 0; k < count; k++)); do
    dir=$round/$k
    mkdir -p "$dir/chan"
    "$bin/tirvalescope-devicesim" --scene "$scene" --fps "$fps" --broker-port 0 --quiet \
      >"$dir/devicesim.out" 2>&1 &
    sims+=($!)
    pids+=($!)
  done
  for ((k = 0; k < count; k++)); do
    dir=$round/$k
    port=$(broker_port_of "$dir/devicesim.out")
    DISPLAY=$display QT_QPA_PLATFORM=xcb PLOVERNEST_HOME=$dir PLOVERNEST_CHANNEL_DIR=$dir/chan \
      PLOVERNEST_SETTINGS=$dir/settings.conf TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1 \
      "$bin/tirvalescope" -T bench -serverIP 127.0.0.1 -serverPort "$port" \
      --quit-after $((warmup + measured + 5)) >"$dir/viewer.out" 2>&1 &
    viewers+=($!)
    pids+=($!)
  done
  sleep "$warmup"
  declare -A c0=()
  for v in "${viewers[@]}"; do c0[$v]=$(cpuTicks "$v"); done
  t0=$(date +%s.%N)
  sleep "$measured"
  t1=$(date +%s.%N)
  : >"$round/cpu" ; : >"$round/rss" ; : >"$round/pss"
  for v in "${viewers[@]}"; do
    awk -v a="${c0[$v]}" -v b="$(cpuTicks "$v")" -v s="$t0" -v e="$t1" -v hz="$ticks" \
      'BEGIN { printf "%.1f\n", (b - a) / hz / (e - s) * 100 }' >>"$round/cpu"
    awk -v k="$(rssKb "$v")" 'BEGIN { printf "%.1f\n", k / 1024 }' >>"$round/rss"
    awk -v k="$(pssKb "$v")" 'BEGIN { printf "%.1f\n", k / 1024 }' >>"$round/pss"
  done
  unset c0
  for v in "${viewers[@]}"; do wait "$v" 2>/dev/null || true; done
  for s in "${sims[@]}"; do kill "$s" 2>/dev/null || true; wait "$s" 2>/dev/null || true; done
  read -r cm cx < <(stats <"$round/cpu")
  read -r rm rx < <(stats <"$round/rss")
  read -r pm px < <(stats <"$round/pss")
  printf '%-8s %12s %9s %12s %9s %12s %9s\n' "$count" "$cm" "$cx" "$rm" "$rx" "$pm" "$px"
done
