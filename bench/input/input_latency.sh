#!/usr/bin/env bash
# Input latency, whole program: key and button presses injected with XTest
# (bench_x_input, from its own process, so no helper program's start-up is
# in the figure) into the viewer's window under Xvfb, timed to the moment
# the simulated phone logged the event; p50 and p95 over N presses each.
# The floor, measured in the same run in alternating blocks, is the X
# server's own delivery of the same injection to a window of the bench's.
# Then two drags of MOVES moves (default 1000), as fast as XTest takes them
# and one a millisecond, checked at the phone: in order, nothing missing
# but coalesced moves, the last move there, the button up at the end.
#
#   bench/input/input_latency.sh [BIN_DIR] [N]
set -euo pipefail
bin=${1:-build/bin}
n=${2:-50}
moves=${MOVES:-1000}
command -v Xvfb >/dev/null || { echo "needs Xvfb"; exit 1; }
[ -x "$bin/bench_x_input" ] || { echo "needs $bin/bench_x_input (libxtst-dev, from scripts/bootstrap)"; exit 1; }
work=$(mktemp -d /tmp/tirv-input-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
# A message box would take the input away from the device picture.
export TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500
unset QT_QPA_PLATFORM
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR" "$work/phone"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
setxkbmap us 2>/dev/null || true
"$bin/tirvalescope-devicesim" --broker-port 0 --quiet --fps 0 --ft-root "$work/phone" --events-log "$work/events" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'broker listening' "$work/sim.out" && break; sleep 0.1; done
broker=$(sed -n 's/^broker listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
"$bin/tirvalescope-supporter" --handle 1 --ticket t --broker "127.0.0.1:$broker" --mode 2 \
  -- --view-geometry-file "$work/geometry" >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 200); do grep -q 'connected 1' "$work/geometry" 2>/dev/null && break; sleep 0.1; done
sleep 1
"$bin/bench_x_input" --events "$work/events" --geometry "$work/geometry" --presses "$n" --moves "$moves"
