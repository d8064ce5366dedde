#!/usr/bin/env bash
# Frames a second and time to the first full frame over a long link, for the
# one-request flow and the flow with a second update request in flight.
#   bench/wan/long_link.sh [BUILD_BIN] [SECONDS] [RATE_KBIT]
# For each round trip (RTTS, default "0 50 100 200" ms) it starts a
# simulated phone at 30 pictures a second (tirvalescope-devicesim --scene
# phone --fps 30), the delaying proxy in front of its relay (delay_proxy.py:
# half the round trip each way, RATE_KBIT caps each direction), and the
# headless viewer (tirvalescope-probe) through the proxy for SECONDS
# (default 10), once per flow (FLOWS, default "1 2": the update requests
# kept on their way, --update-requests). Printed per run:
#   first_ms  core start to the end of the first full frame (both channels'
#             opening, handshake, first request and its answer)
#   rtts      first_ms in round trips
#   fps       updates after the first, over the time after it
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/bin}
seconds=${2:-10}
rate=${3:-}
rtts=${RTTS:-0 50 100 200}
flows=${FLOWS:-1 2}
for p in tirvalescope-devicesim tirvalescope-probe; do
  [ -x "$bin/$p" ] || { echo "missing $bin/$p (build first)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/tirv-wan-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_line() {  # file pattern -> the port after the pattern
  local port=""
  for _ in $(seq 200); do
    port=$(sed -n "s/^$2\([0-9]*\)$/\1/p" "$1" | head -1)
    [ -n "$port" ] && break
    sleep 0.05
  done
  echo "$port"
}

run_one() {  # rtt flow
  local rtt=$1 flow=$2 out=$work/run-$1-$2
  mkdir -p "$out"
  "$bin/tirvalescope-devicesim" --scene phone --fps 30 --relay-port 0 --quiet >"$out/devicesim.out" 2>&1 &
  local sim=$!
  pids+=("$sim")
  local relay
  relay=$(wait_line "$out/devicesim.out" "relay listening on 127.0.0.1:")
  [ -n "$relay" ] || { echo "devicesim did not start" >&2; cat "$out/devicesim.out" >&2; return 1; }
  python3 "$root/bench/wan/delay_proxy.py" 0 "127.0.0.1:$relay" "$rtt" $rate >"$out/proxy.out" 2>&1 &
  local proxy=$!
  pids+=("$proxy")
  local port
  port=$(wait_line "$out/proxy.out" "proxy listening on 127.0.0.1:")
  [ -n "$port" ] || { echo "proxy did not start" >&2; return 1; }
  "$bin/tirvalescope-probe" --relay "127.0.0.1:$port" --seconds "$seconds" --update-requests "$flow" --stats \
    >"$out/probe.json" 2>"$out/probe.err"
  kill "$proxy" "$sim" 2>/dev/null
  wait "$proxy" "$sim" 2>/dev/null
  python3 - "$out/probe.json" "$rtt" "$flow" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
start = text.find("{")
r = json.loads(text[start:text.rfind("}") + 1])
rtt, flow = int(sys.argv[2]), int(sys.argv[3])
first = r["firstFullFrameMs"]
after = r["seconds"] - first / 1000.0
fps = (r["frames"] - 1) / after if after > 0 and r["frames"] > 1 else 0.0
rtts = "%.1f" % (first / rtt) if rtt else "-"
name = "one request" if flow == 1 else "%d in flight" % flow
print("%-14s rtt %3d ms  first_ms %7.1f  rtts %5s  fps %5.1f  frames %d" % (name, rtt, first, rtts, fps, r["frames"]))
PY
}

echo "# devicesim phone at 30 fps, $seconds s a run${rate:+, $rate kbit/s each way}"
for rtt in $rtts; do
  for flow in $flows; do
    run_one "$rtt" "$flow"
  done
done
