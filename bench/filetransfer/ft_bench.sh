#!/usr/bin/env bash
# File transfer through the relay, whole programs: a download and an upload
# of SIZE_MB (default 1024) with tirvalescope-probe against devicesim, in
# MB/s, beside the framed channel's own loopback throughput in the same run
# (bench_transport, 64 KiB messages), and the
# probe's resident memory sampled during each transfer.
#   bench/filetransfer/ft_bench.sh [BUILD_DIR]
set -euo pipefail
bin=${1:-build}/bin
size_mb=${SIZE_MB:-1024}
work=$(mktemp -d /tmp/tirv-ftbench.XXXXXX)
sim=""
trap 'if [ -n "$sim" ]; then kill $sim 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export PLOVERNEST_HOME=$work/home PLOVERNEST_SETTINGS=$work/settings.conf
mkdir -p "$PLOVERNEST_HOME" "$work/phone" "$work/pc" "$work/back"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/phone/big.bin"

echo "== framed channel over loopback (bench_transport)"
"$bin/bench_transport" --benchmark_filter='FramedLoopback/65536' 2>/dev/null | grep -E 'BM_' || true

"$bin/tirvalescope-devicesim" --ft-root "$work/phone" --quiet --fps 0 >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do
  port=$(sed -n 's/relay listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/sim.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done

run() {  # label, probe arguments...
  local label=$1
  shift
  local start end pid rss min=0 max=0
  start=$(date +%s.%N)
  "$bin/tirvalescope-probe" --relay "127.0.0.1:$port" --seconds 30 "$@" >/dev/null &
  pid=$!
  while kill -0 $pid 2>/dev/null; do
    rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status 2>/dev/null || true)
    if [ -n "$rss" ]; then
      [ "$min" = 0 ] && min=$rss
      [ "$rss" -lt "$min" ] && min=$rss
      [ "$rss" -gt "$max" ] && max=$rss
    fi
    sleep 0.2
  done
  wait $pid
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" -v mb="$size_mb" -v lo="$min" -v hi="$max" \
    'BEGIN { printf "%s: %d MiB in %.2f s = %.1f MB/s (session set-up included); probe RSS %d..%d KiB\n", l, mb, e - s, mb * 1.048576 / (e - s), lo, hi }'
}
run "download" --ft-get /storage/emulated/0/big.bin "$work/pc/big.bin" --ft-clash overwrite
cmp "$work/phone/big.bin" "$work/pc/big.bin"
rm "$work/phone/big.bin"
run "upload  " --ft-put "$work/pc/big.bin" /storage/emulated/0/big.bin --ft-clash overwrite
cmp "$work/phone/big.bin" "$work/pc/big.bin"
