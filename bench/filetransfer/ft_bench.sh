#!/usr/bin/env bash
# File transfer through the relay, whole programs: downloads and uploads of
# SIZE_MB (default 256) with tirvalescope-probe against devicesim, beside
# their floor measured in each round: one bare AES-128-CFB pass of Crypto++
# over a buffer of the same size, encryption and decryption (bench_transport
# BM_CfbPass*). Every byte of a transfer passes one encryption on the
# sending side and one decryption on the other, which run at the same time,
# so the floor's rate is the slower of the two passes. RUNS rounds (default
# 3); each line gives one transfer, the summary the medians and each
# direction's ratio to the floor.
#
# A transfer's time is the probe's own count of the time spent moving the
# data (--stats "ftSeconds": the rows of the batch, after the connections
# and the queue are made). Also given: the CPU seconds each end spent in
# the whole run, and the probe's resident memory, sampled every 0.1 s, at
# its first sample and at its peak.
#   bench/filetransfer/ft_bench.sh [BUILD_DIR]
set -euo pipefail
bin=${1:-build}/bin
size_mb=${SIZE_MB:-256}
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

# Runs the probe with --stats; sets secs (the data's time), cpu_probe,
# cpu_sim (seconds), rss_first, rss_peak (KiB).
probe() {
  local pid rss c sim0
  rss_first=0 rss_peak=0 cpu_probe=0
  sim0=$(cpu_of $sim)
  "$bin/tirvalescope-probe" --relay "127.0.0.1:$port" --seconds 60 --stats "$@" >"$work/probe.out" &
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
  secs=$(sed -n 's/.*"ftSeconds":\([0-9.]*\).*/\1/p' "$work/probe.out")
  [ -n "$secs" ] || { echo "the probe gave no transfer time" >&2; exit 1; }
  cpu_probe=$(awk -v c="$cpu_probe" -v t="$ticks" 'BEGIN {print c / t}')
  cpu_sim=$(awk -v a="$sim0" -v b="$(cpu_of $sim)" -v t="$ticks" 'BEGIN {print (b - a) / t}')
}

# The bare passes at the transfer's size: sets enc and dec (MB/s).
floor() {
  TIRV_CFB_PASS_MIB=$size_mb "$bin/bench_transport" --benchmark_filter='BM_CfbPass' 2>/dev/null >"$work/floor.out"
  rate() {
    sed -n "s/^BM_CfbPass$1.*bytes_per_second=\([0-9.]*\)\([kMG]\)\/s.*/\1 \2/p" "$work/floor.out" |
      awk '{f = $2 == "G" ? 1024 : $2 == "k" ? 1 / 1024 : 1; print $1 * f * 1.048576}'
  }
  enc=$(rate Encrypt) dec=$(rate Decrypt)
}

: >"$work/down" && : >"$work/up" && : >"$work/enc" && : >"$work/dec" && : >"$work/floor"
transfer() {  # label, result file, probe arguments...
  local label=$1 out=$2
  shift 2
  probe "$@"
  awk -v l="$label" -v s="$secs" -v mb="$size_mb" -v cp="$cpu_probe" -v cs="$cpu_sim" \
    -v lo="$rss_first" -v hi="$rss_peak" -v f="$floor_rate" 'BEGIN {
      r = mb * 1.048576 / s
      printf "  %s: %d MiB in %.3f s = %.1f MB/s (%.2f of the floor); CPU probe %.2f s, devicesim %.2f s; probe RSS %d KiB first, %d KiB peak\n", l, mb, s, r, r / f, cp, cs, lo, hi
      print r >> "'"$out"'" }'
}
for round in $(seq "$runs"); do
  echo "round $round"
  floor
  floor_rate=$(awk -v e="$enc" -v d="$dec" 'BEGIN {print e < d ? e : d}')
  echo "$enc" >>"$work/enc" && echo "$dec" >>"$work/dec" && echo "$floor_rate" >>"$work/floor"
  echo "  floor: one CFB pass over $size_mb MiB: encryption $enc MB/s, decryption $dec MB/s"
  # Each transfer writes over a copy removed just before, as a user's
  # repeated transfer would.
  rm -f "$work/pc/big.bin"
  transfer "download" "$work/down" --ft-get /storage/emulated/0/big.bin "$work/pc/big.bin" --ft-clash overwrite
  cmp "$work/phone/big.bin" "$work/pc/big.bin"
  rm -f "$work/phone/big.bin"
  transfer "upload  " "$work/up" --ft-put "$work/pc/big.bin" /storage/emulated/0/big.bin --ft-clash overwrite
  cmp "$work/phone/big.bin" "$work/pc/big.bin"
done
d=$(median <"$work/down") u=$(median <"$work/up") e=$(median <"$work/enc") c=$(median <"$work/dec")
f=$(median <"$work/floor")
awk -v d="$d" -v u="$u" -v e="$e" -v c="$c" -v f="$f" -v n="$runs" 'BEGIN {
  printf "median of %d: download %.1f MB/s, upload %.1f MB/s; floor %.1f MB/s (encryption %.1f, decryption %.1f); ratio to the floor: download %.2f, upload %.2f\n", n, d, u, f, e, c, d / f, u / f }'
