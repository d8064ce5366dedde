#!/usr/bin/env bash
# File transfer through the relay, whole programs: downloads and uploads of
# SIZE_MB (default 1024) with tirvalescope-probe against devicesim, beside
# the framed channel's own loopback throughput (bench_transport, 64 KiB
# messages) measured in each round. RUNS rounds (default 3); each line
# gives one transfer, the summary the medians.
#
# A transfer's time is the probe's run less the session set-up (the median
# of --ft-ls runs against the same devicesim). Also given: the CPU seconds
# each end spent, and the probe's resident memory, sampled every 0.1 s,
# at its first sample and at its peak.
#   bench/filetransfer/ft_bench.sh [BUILD_DIR]
set -euo pipefail
bin=${1:-build}/bin
size_mb=${SIZE_MB:-1024}
runs=${RUNS:-3}
work=$(mktemp -d /tmp/tirv-ftbench.XXXXXX)
sim=""
trap 'if [ -n "$sim" ]; then kill $sim 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export PLOVERNEST_HOME=$work/home PLOVERNEST_SETTINGS=$work/settings.conf
mkdir -p "$PLOVERNEST_HOME" "$work/phone" "$work/pc"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/phone/big.bin"
ticks=$(getconf CLK_TCK)

"$bin/tirvalescope-devicesim" --ft-root "$work/phone" --quiet --fps 0 >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do
  port=$(sed -n 's/relay listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/sim.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done

cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Runs the probe; sets secs, cpu_probe, cpu_sim (seconds), rss_first, rss_peak (KiB).
probe() {
  local start end pid rss c sim0
  rss_first=0 rss_peak=0 cpu_probe=0
  sim0=$(cpu_of $sim)
  start=$(date +%s.%N)
  "$bin/tirvalescope-probe" --relay "127.0.0.1:$port" --seconds 60 "$@" >/dev/null &
  pid=$!
  while kill -0 $pid 2>/dev/null; do
    rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status 2>/dev/null || true)
    c=$(cpu_of $pid)
    [ "$c" != 0 ] && cpu_probe=$c
    if [ -n "$rss" ]; then
      [ "$rss_first" = 0 ] && rss_first=$rss
      [ "$rss" -gt "$rss_peak" ] && rss_peak=$rss
    fi
    sleep 0.1
  done
  wait $pid
  end=$(date +%s.%N)
  secs=$(awk -v s="$start" -v e="$end" 'BEGIN {print e - s}')
  cpu_probe=$(awk -v c="$cpu_probe" -v t="$ticks" 'BEGIN {print c / t}')
  cpu_sim=$(awk -v a="$sim0" -v b="$(cpu_of $sim)" -v t="$ticks" 'BEGIN {print (b - a) / t}')
}

setup=$(for _ in 1 2 3; do probe --ft-ls /storage/emulated/0; echo "$secs"; done | median)
echo "session set-up (median of 3): ${setup} s"

: >"$work/down" && : >"$work/up" && : >"$work/chan"
transfer() {  # label, result file, probe arguments...
  local label=$1 out=$2
  shift 2
  probe "$@"
  awk -v l="$label" -v s="$secs" -v su="$setup" -v mb="$size_mb" -v cp="$cpu_probe" -v cs="$cpu_sim" \
    -v lo="$rss_first" -v hi="$rss_peak" 'BEGIN {
      t = s - su; r = mb * 1.048576 / t
      printf "  %s: %d MiB in %.2f s = %.1f MB/s; CPU probe %.2f s, devicesim %.2f s; probe RSS %d KiB first, %d KiB peak\n", l, mb, t, r, cp, cs, lo, hi
      print r >> "'"$out"'" }'
}
for round in $(seq "$runs"); do
  echo "round $round"
  chan=$("$bin/bench_transport" --benchmark_filter='FramedLoopback/65536' 2>/dev/null |
    sed -n 's/.*bytes_per_second=\([0-9.]*\)\([kMG]\)\/s.*/\1 \2/p' |
    awk '{f = $2 == "G" ? 1024 : $2 == "k" ? 1 / 1024 : 1; print $1 * f * 1.048576}')
  echo "$chan" >>"$work/chan"
  echo "  framed channel: $chan MB/s"
  # Each transfer writes over a copy removed just before, as a user's
  # repeated transfer would.
  rm -f "$work/pc/big.bin"
  transfer "download" "$work/down" --ft-get /storage/emulated/0/big.bin "$work/pc/big.bin" --ft-clash overwrite
  cmp "$work/phone/big.bin" "$work/pc/big.bin"
  rm -f "$work/phone/big.bin"
  transfer "upload  " "$work/up" --ft-put "$work/pc/big.bin" /storage/emulated/0/big.bin --ft-clash overwrite
  cmp "$work/phone/big.bin" "$work/pc/big.bin"
done
d=$(median <"$work/down") u=$(median <"$work/up") c=$(median <"$work/chan")
awk -v d="$d" -v u="$u" -v c="$c" -v n="$runs" 'BEGIN {
  printf "median of %d: download %.1f MB/s, upload %.1f MB/s, framed channel %.1f MB/s; ratio %.2f / %.2f\n", n, d, u, c, d / c, u / c }'
