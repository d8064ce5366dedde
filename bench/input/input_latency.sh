#!/usr/bin/env bash
# Input latency, whole program: from the moment a script asks xdotool for a
# key press or a button press on the viewer's window (under Xvfb) to the
# moment the simulated phone logged the event; median and 95th percentile
# over N presses each. The floor, measured in the same run, is what starting
# xdotool and its round trip to the X server cost without any event. Then a
# fast drag: how many pointer events per second reach the phone while
# xdotool moves the mouse as fast as it can.
#
#   bench/input/input_latency.sh [BIN_DIR] [N]
set -euo pipefail
bin=${1:-build/bin}
n=${2:-50}
for tool in Xvfb xdotool; do command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }; done
work=$(mktemp -d /tmp/tirv-input-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
unset QT_QPA_PLATFORM
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
setxkbmap us 2>/dev/null || true
"$bin/tirvalescope-devicesim" --broker-port 0 --quiet --fps 0 --events-log "$work/events" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'broker listening' "$work/sim.out" && break; sleep 0.1; done
broker=$(sed -n 's/^broker listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
"$bin/tirvalescope-supporter" --handle 1 --ticket t --broker "127.0.0.1:$broker" --mode 6 \
  -- --view-geometry-file "$work/geometry" >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 200); do grep -q 'connected 1' "$work/geometry" 2>/dev/null && break; sleep 0.1; done
sleep 1
read -r _ vx vy vw vh _ <"$work/geometry"
cx=$((vx + vw / 2)) cy=$((vy + vh / 3))
xdotool mousemove "$cx" "$cy"
sleep 0.3

stamp_after() {  # PATTERN LINE: the stamp of the first matching line after LINE
  for _ in $(seq 400); do
    local s
    s=$(tail -n +"$(($2 + 1))" "$work/events" | grep -m1 -- "$1" | sed 's/^t=\([0-9.]*\) .*/\1/') || true
    [ -n "$s" ] && { echo "$s"; return; }
    sleep 0.005
  done
  echo "timeout"
}
calc() { awk "BEGIN { printf \"%.3f\\n\", $1 }"; }
stats() {  # label, then milliseconds on stdin
  sort -n | awk -v label="$1" '{ v[NR] = $1 } END {
    printf "%-28s median %7.2f ms   p95 %7.2f ms   (%d samples)\n", label, v[int((NR + 1) / 2)], v[int(NR * 0.95 + 0.999)], NR }'
}

: >"$work/floor"; : >"$work/key"; : >"$work/button"
for _ in $(seq "$n"); do
  t0=$EPOCHREALTIME; xdotool sleep 0; t1=$EPOCHREALTIME
  calc "($t1 - $t0) * 1000" >>"$work/floor"

  m=$(wc -l <"$work/events")
  t0=$EPOCHREALTIME; xdotool key x
  t1=$(stamp_after 'key down keysym=0x0078' "$m")
  [ "$t1" != timeout ] && calc "($t1 - $t0) * 1000" >>"$work/key"

  m=$(wc -l <"$work/events")
  t0=$EPOCHREALTIME; xdotool click 1
  t1=$(stamp_after 'buttons=0x01' "$m")
  [ "$t1" != timeout ] && calc "($t1 - $t0) * 1000" >>"$work/button"
  sleep 0.02
done
echo "== input latency (xdotool asked -> phone logged), $n presses each"
stats "floor: xdotool alone" <"$work/floor"
stats "key press" <"$work/key"
stats "button press" <"$work/button"

# A fast drag: 400 moves in one xdotool run with the button held.
args=()
for i in $(seq 400); do args+=(mousemove $((cx - 150 + (i * 3) % 300)) $((cy + (i % 200)))); done
m=$(wc -l <"$work/events")
t0=$EPOCHREALTIME
xdotool mousedown 1 "${args[@]}" mouseup 1
t1=$EPOCHREALTIME
sleep 0.5
events=$(tail -n +"$((m + 1))" "$work/events" | grep -c '^t=[0-9.]* pointer ') || true
first=$(tail -n +"$((m + 1))" "$work/events" | grep -m1 ' pointer ' | sed 's/^t=\([0-9.]*\) .*/\1/')
last=$(tail -n +"$((m + 1))" "$work/events" | grep ' pointer ' | tail -1 | sed 's/^t=\([0-9.]*\) .*/\1/')
echo "== fast drag: 400 mouse moves from xdotool in $(calc "($t1 - $t0) * 1000" ) ms"
echo "pointer events at the phone: $events over $(calc "($last - $first) * 1000" ) ms" \
  "= $(calc "$events / ($last - $first)" ) per second"
