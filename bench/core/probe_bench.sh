#!/usr/bin/env bash
# The probe against the simulated phone's animated 1080 x 2340 screen, one
# session per preferred encoding: frames per second, the probe's CPU seconds
# per frame and the time to the first full frame; beside them the bare
# decoding cost of the same stream (recorded by the probe, decoded again from
# memory by bench_core_decode).
#
#   bench/core/probe_bench.sh [BUILD_DIR] [SECONDS] [FPS]
#
# BUILD_DIR defaults to build/, SECONDS (per encoding) to 10, FPS (the
# simulator's animation rate) to 30.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-10}
fps=${3:-30}
bin=$build/bin
for p in tirvalescope-devicesim tirvalescope-probe bench_core_decode; do
  [ -x "$bin/$p" ] || { echo "probe_bench: $bin/$p is missing (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tirv-probe-bench.XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/tirvalescope-devicesim" --relay-port 0 --quiet --width 1080 --height 2340 --fps "$fps" >"$work/sim.out" 2>&1 &
sim_pid=$!
port=
for _ in $(seq 100); do
  port=$(grep -o '127.0.0.1:[0-9]*' "$work/sim.out" 2>/dev/null | head -1 | cut -d: -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "probe_bench: the simulator did not start" >&2; exit 1; }

encodings=(raw rre hextile zrle tight tight-jpeg)
recs=()
for e in "${encodings[@]}"; do
  args=(--encoding "${e%-jpeg}")
  [ "$e" = tight ] && args+=(--jpeg-quality 9 --compress-level 9)
  [ "$e" = tight-jpeg ] && args+=(--jpeg-quality 5)
  "$bin/tirvalescope-probe" --relay "127.0.0.1:$port" --seconds "$seconds" "${args[@]}" --stats \
    --record "$work/$e.rec" >"$work/$e.json"
  recs+=(--recording "$e=$work/$e.rec")
done
"$bin/bench_core_decode" "${recs[@]}" --benchmark_format=json --benchmark_min_time=0.5 >"$work/decode.json" 2>/dev/null

python3 - "$work" "${encodings[@]}" <<'PY'
import json, sys
work, encodings = sys.argv[1], sys.argv[2:]
decode = {b["name"].split("/")[1]: b for b in json.load(open(f"{work}/decode.json"))["benchmarks"]}
print(f"{'encoding':<11} {'frames':>6} {'fps':>6} {'CPU ms/frame':>12} {'connected ms':>12} {'first frame ms':>14} "
      f"{'MB in':>7} {'update ms/frame':>15} {'bare decode ms/frame':>20}")
for e in encodings:
    s = json.loads(open(f"{work}/{e}.json").read().strip().splitlines()[-1])
    frames = max(s["frames"], 1)
    run = s["seconds"]
    d = decode.get(e, {})
    print(f"{e:<11} {s['frames']:>6} {s['frames'] / run:>6.1f} {1000 * s['cpuSecondsConnected'] / frames:>12.2f} "
          f"{s['connectedMs']:>12.0f} {s['firstFullFrameMs']:>14.0f} {s['bytesIn'] / 1e6:>7.1f} {s['decodeMs'] / frames:>15.2f} "
          f"{d.get('ms_per_frame', float('nan')):>20.3f}")
PY
