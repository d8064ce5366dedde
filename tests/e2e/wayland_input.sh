#!/usr/bin/env bash
# Input under a Wayland compositor, as on a current desktop: a headless
# sway, the simulated phone (tirvalescope-devicesim), the supporter stand-in
# starting the viewer as a native Wayland client, and a virtual keyboard and
# pointer (wayland-virtual-seat) typing and pointing at the viewer's window
# with the US, German and French layouts. Every check reads what the phone
# logged.
#
#   wayland_input.sh BIN_DIR [SHOT_DIR]   (SHOT_DIR: keep screenshots there)
#
# sway refuses to run as root, so as root it runs as the user "nobody".
# Exits 77 (skipped) when sway, grim, wl-clipboard or Qt's Wayland plugin is
# missing, and fails instead when CI is set.
set -euo pipefail
bin=$1
shots=${2:-}
. "$(dirname "$0")/peer_missing.sh"
for tool in sway grim wl-copy wl-paste python3; do
  command -v "$tool" >/dev/null 2>&1 || peer_missing "$tool is not installed (scripts/bootstrap installs it)"
done
[ -x "$bin/wayland-virtual-seat" ] || peer_missing "wayland-virtual-seat was not built (wayland-scanner missing)"
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
  peer_missing "Qt's Wayland platform plugin is not installed (qt6-wayland)"

. "$(dirname "$0")/phone_env.sh"
phone_work wayland-input
chmod 755 "$work"
fail() {
  echo "FAILED: $*"
  echo "--- last phone events"; tail -n 40 "$work/events" 2>/dev/null || true
  echo "--- sway"; tail -n 10 "$work/sway.log" 2>/dev/null || true
  exit 1
}

# The compositor, headless, on a runtime folder of its own.
runtime=$work/runtime
mkdir -m 700 "$runtime"
cat >"$work/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1600x1200 position 0 0
xwayland disable
default_border none
CONF
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$runtime"
  as_user=(runuser -u nobody --)
fi
"${as_user[@]}" env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$runtime/wayland-1" ] && break; sleep 0.1; done
[ -S "$runtime/wayland-1" ] || fail "sway did not start"
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-1
SWAYSOCK=$(ls "$runtime"/sway-ipc.*.sock)
export SWAYSOCK

# The keyboard and pointer, alive for the whole test.
coproc SEAT { exec "$bin/wayland-virtual-seat" 1600 1200 2>&1; }
pids+=($SEAT_PID)
seat() {  # a command for the virtual seat; fails unless it answers ok
  local reply
  printf '%s\n' "$*" >&"${SEAT[1]}"
  read -r -t 5 reply <&"${SEAT[0]}" || fail "the virtual seat did not answer '$*'"
  [ "$reply" = ok ] || fail "virtual seat: $* -> $reply"
}
seat layout us

export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=wayland
unset DISPLAY
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR"

start_devicesim --fps 0 --fixed-clock 10:20:30
keysyms() { since "$1" | sed -n 's/^key down keysym=0x\([0-9A-F]*\).*/\1/p' | grep -v '^FE0\|^FFE' | tr '\n' ' '; }
shot() {
  [ -n "$shots" ] || return 0
  mkdir -p "$shots"
  grim "$shots/$1.png" || true
}

"$bin/tirvalescope-supporter" --handle 1 --ticket t --broker "127.0.0.1:$broker" --mode 2 \
  -- --view-geometry-file "$work/geometry" >"$work/supporter.out" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 200); do
  grep -q 'connected 1' "$work/geometry" 2>/dev/null && grep -q 'source [1-9]' "$work/geometry" && break
  sleep 0.1
done
grep -q 'connected 1' "$work/geometry" 2>/dev/null || fail "the viewer did not connect: $(cat "$work/supporter.out")"
sleep 0.5

# A Wayland client does not know where its window is: the compositor does.
window=$(swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("pid") and n.get("visible"):
        r = n["rect"]; print(r["x"], r["y"]); sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))')
read -r wx wy <<<"$window"
read -r _ vx vy _ _ _ px py pw ph _ <"$work/geometry"
# the pointer on the phone's screen, so keys go to the device
seat move $((wx + vx + px + pw / 2)) $((wy + vy + py + ph * 2 / 3))
seat click
sleep 0.5
shot wayland-session

echo "== US layout: Hello, World!"
m=$(mark)
# Shift 42; H 35, e 18, l 38, o 24, comma 51, space 57, W 17, r 19, d 32, 1 2
seat down 42; seat key 35; seat up 42
seat key 18 38 38 24 51 57
seat down 42; seat key 17; seat up 42
seat key 24 19 38 32
seat down 42; seat key 2; seat up 42
wait_event 'key down keysym=0x0021' "$m" || fail "typed text did not arrive"
got=$(keysyms "$m")
want="0048 0065 006C 006C 006F 002C 0020 0057 006F 0072 006C 0064 0021 "
[ "$got" = "$want" ] || fail "typed keysyms: got [$got], want [$want]"

echo "== German layout: AltGr+Q, y z ö"
seat layout de
m=$(mark)
# AltGr 100 + Q 16; then the keys marked y (21... on a German board: Z 44), z (Y 21), ö (; 39)
seat down 100; seat key 16; seat up 100
seat key 44 21 39
wait_event 'key down keysym=0x00F6' "$m" || fail "no o-umlaut"
got=$(keysyms "$m")
[ "$got" = "0040 0079 007A 00F6 " ] || fail "German keys: got [$got]"

echo "== French layout: dead circumflex, e"
seat layout fr
m=$(mark)
seat key 26 18
wait_event 'key up keysym=0x00EA' "$m" || fail "no ecircumflex"
[ "$(since "$m" | grep -c 'key down keysym=0x0065')" = 0 ] || fail "a plain e was pressed"
seat layout us
shot wayland-typed

echo "== clipboard both ways"
m=$(mark)
printf 'from-the-technician' | wl-copy
wait_event 'cut text: from-the-technician' "$m" || fail "clipboard text did not reach the device"
phone cuttext from-the-phone >/dev/null
sleep 0.5
# sway takes a selection only with an input event's serial: the next one
seat click
for _ in $(seq 50); do
  [ "$(timeout 2 wl-paste -n 2>/dev/null)" = from-the-phone ] && break
  sleep 0.1
done
[ "$(timeout 2 wl-paste -n)" = from-the-phone ] || fail "device text not on the Wayland clipboard"
sleep 0.3
[ "$(since "$m" | grep -c 'cut text: from-the-phone')" = 0 ] || fail "device text echoed back"
echo "ok"
