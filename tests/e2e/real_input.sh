#!/usr/bin/env bash
# Input through a real X server, as a technician gives it: an Xvfb display,
# the simulated phone (tirvalescope-devicesim), the supporter stand-in
# starting the viewer, and xdotool typing and clicking on the viewer's
# window. Every check reads what the phone logged.
#
#   real_input.sh BIN_DIR [SHOT_DIR]   (SHOT_DIR: keep screenshots there)
#
# Exits 77 (skipped) when Xvfb, xdotool, xclip or setxkbmap is missing, and
# fails instead when CI is set.
set -euo pipefail
bin=$1
shots=${2:-}
. "$(dirname "$0")/peer_missing.sh"
for tool in Xvfb xdotool xclip setxkbmap; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    peer_missing "$tool is not installed (scripts/bootstrap installs it)"
  fi
done

. "$(dirname "$0")/phone_env.sh"
phone_work real-input
fail() {
  echo "FAILED: $*"
  echo "--- last phone events"; tail -n 40 "$work/events" 2>/dev/null || true
  exit 1
}

export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR"

# An X server on a free display.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export DISPLAY=:$(head -1 "$work/display")
setxkbmap us

# The phone, its relay and broker, and a command console.
start_devicesim --fps 0 --fixed-clock 10:20:30

start_viewer() {  # MODE
  "$bin/tirvalescope-supporter" --handle 1 --ticket t --broker "127.0.0.1:$broker" --mode "$1" \
    -- --view-geometry-file "$work/geometry" >"$work/supporter.out" 2>&1 </dev/null &
  supporter=$!
  pids+=($supporter)
  for _ in $(seq 200); do
    grep -q 'connected 1' "$work/geometry" 2>/dev/null && grep -q 'source [1-9]' "$work/geometry" && break
    sleep 0.1
  done
  grep -q 'connected 1' "$work/geometry" 2>/dev/null || fail "the viewer did not connect: $(cat "$work/supporter.out")"
  viewer=""
  for _ in $(seq 50); do
    viewer=$(cd "$PLOVERNEST_CHANNEL_DIR" && ls | sed -n 's/^\([0-9]*\)\.sock$/\1/p' | grep -vx 1 | head -1)
    [ -n "$viewer" ] && break
    sleep 0.1
  done
  [ -n "$viewer" ] || fail "no viewer endpoint"
  sleep 0.5
}
stop_viewer() {
  kill "$supporter" 2>/dev/null || true
  wait "$supporter" 2>/dev/null || true
  pkill -P "$supporter" 2>/dev/null || true
  rm -f "$work/geometry"
  sleep 0.5
}
post() { "$bin/tirvalescope-supporter" --post-message "$viewer" "$@" >/dev/null; }
command() { post 273 "$1"; sleep 0.3; }

# Geometry of the picture: globals vx vy px py pw ph sw sh e f.
read_geometry() {
  read -r _ vx vy _ _ _ px py pw ph _ sw sh _ e f _ _ <"$work/geometry"
}
# Screen point of a device point (the first view pixel that maps onto it).
screen_x() { echo $((vx + px + ($1 * e + f - 1) / f)); }
screen_y() { echo $((vy + py + ($1 * e + f - 1) / f)); }
# The device point that screen point lands on, as the view maps it.
device_x() { echo $((($1 - vx - px) * f / e)); }
device_y() { echo $((($1 - vy - py) * f / e)); }

near() {  # A B [TOLERANCE]: |A - B| <= TOLERANCE (1)
  local d=$(($1 - $2))
  [ "${d#-}" -le "${3:-1}" ]
}

shot() {  # NAME: a picture of the whole screen
  [ -n "$shots" ] || return 0
  mkdir -p "$shots"
  ffmpeg -loglevel error -y -f x11grab -video_size 1600x1200 -i "$DISPLAY" -frames:v 1 "$shots/$1.png" || true
}

start_viewer 2
read_geometry
# The pointer rests on the phone's screen, so keys go to the device.
xdotool mousemove "$(screen_x 540)" "$(screen_y 1500)"
sleep 0.3

echo "== US layout: Hello, World!"
m=$(mark)
xdotool type --delay 30 'Hello, World!'
wait_event 'key down keysym=0x0021' "$m" || fail "typed text did not arrive"
got=$(since "$m" | sed -n 's/^key down keysym=0x\([0-9A-F]*\).*/\1/p' | grep -v '^FFE' | tr '\n' ' ')
want="0048 0065 006C 006C 006F 002C 0020 0057 006F 0072 006C 0064 0021 "
[ "$got" = "$want" ] || fail "typed keysyms: got [$got], want [$want]"

echo "== German layout: AltGr+Q"
setxkbmap de
sleep 0.5
m=$(mark)
xdotool key ISO_Level3_Shift+q
wait_event 'key down keysym=0x0040' "$m" || fail "no at-sign"; sleep 0.3
got=$(since "$m" | sed -n 's/^key \(down\|up\) keysym=0x\([0-9A-F]*\).*/\1:\2/p' | tr '\n' ' ')
want_prefix="down:FFE3 down:FFEA up:FFE3 up:FFEA down:0040 down:FFE3 down:FFEA "
case "$got" in "$want_prefix"*) ;; *) fail "AltGr+Q: got [$got]" ;; esac

echo "== French layout: dead circumflex, e"
setxkbmap fr
sleep 0.5
m=$(mark)
xdotool key dead_circumflex e
wait_event 'key up keysym=0x00EA' "$m" || fail "no ecircumflex"
since "$m" | grep -q 'key down keysym=0x00EA' || fail "no ecircumflex press"
[ "$(since "$m" | grep -c 'key down keysym=0x0065')" = 0 ] || fail "a plain e was pressed"
setxkbmap us
sleep 0.5

echo "== clipboard both ways (modeFlags 2)"
m=$(mark)
printf 'from-the-technician' | xclip -selection clipboard
wait_event 'cut text: from-the-technician' "$m" || fail "clipboard text did not reach the device"
sleep 0.5
[ "$(since "$m" | grep -c 'cut text: from-the-technician')" = 1 ] || fail "clipboard text sent more than once"
phone cuttext from-the-phone >/dev/null
for _ in $(seq 50); do
  [ "$(xclip -o -selection clipboard 2>/dev/null)" = from-the-phone ] && break
  sleep 0.1
done
[ "$(xclip -o -selection clipboard)" = from-the-phone ] || fail "device text not on the X clipboard"
sleep 0.3
[ "$(since "$m" | grep -c 'cut text: from-the-phone')" = 0 ] || fail "device text echoed back"

# Click at a device point; check the press and the release landed there.
click_at() {  # DX DY LABEL
  read_geometry
  local sx sy ex ey m
  sx=$(screen_x "$1"); sy=$(screen_y "$2")
  ex=$(device_x "$sx"); ey=$(device_y "$sy")
  # One view pixel covers f / e device pixels.
  near "$ex" "$1" $((f / e + 1)) && near "$ey" "$2" $((f / e + 1)) || fail "$3: the view maps ($sx,$sy) to ($ex,$ey), not ($1,$2)"
  m=$(mark)
  xdotool mousemove "$sx" "$sy" click 1
  wait_event 'buttons=0x01' "$m" || fail "$3: no press"
  wait_event "touch up" "$m" || fail "$3: no release"
  local line x y
  line=$(since "$m" | grep -m1 'buttons=0x01')
  x=$(echo "$line" | sed 's/.*x=\([0-9]*\).*/\1/'); y=$(echo "$line" | sed 's/.* y=\([0-9]*\).*/\1/')
  near "$x" "$ex" && near "$y" "$ey" || fail "$3: press at ($x,$y), wanted ($ex,$ey)"
}
drag_from_to() {  # DX1 DY1 DX2 DY2 LABEL
  read_geometry
  local m x y ex ey
  m=$(mark)
  xdotool mousemove "$(screen_x "$1")" "$(screen_y "$2")" mousedown 1
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove "$(screen_x $(($1 + ($3 - $1) * i / 8)))" "$(screen_y $(($2 + ($4 - $2) * i / 8)))"
    sleep 0.02
  done
  xdotool mouseup 1
  wait_event 'touch up' "$m" || fail "$5: drag did not end"
  line=$(since "$m" | grep 'buttons=0x01' | tail -1)
  x=$(echo "$line" | sed 's/.*x=\([0-9]*\).*/\1/'); y=$(echo "$line" | sed 's/.* y=\([0-9]*\).*/\1/')
  ex=$(device_x "$(screen_x "$3")"); ey=$(device_y "$(screen_y "$4")")
  near "$x" "$ex" && near "$y" "$ey" || fail "$5: drag ended at ($x,$y), wanted ($ex,$ey)"
}

echo "== clicks and drags, automatic zoom"
click_at 300 600 "auto zoom"
drag_from_to 200 800 700 1400 "auto zoom"
for zoom in 50 100; do
  echo "== clicks and drags at zoom $zoom"
  post 11030 "$zoom"
  sleep 1
  click_at 200 300 "zoom $zoom"
  click_at 460 120 "zoom $zoom"
  drag_from_to 100 100 400 250 "zoom $zoom"
done
post 11030 0
sleep 1

echo "== device turned"
phone orientation 2 >/dev/null
for _ in $(seq 50); do grep -q 'source 2340 1080' "$work/geometry" && break; sleep 0.1; done
grep -q 'source 2340 1080' "$work/geometry" || fail "the picture did not turn: $(cat "$work/geometry")"
sleep 0.5
click_at 1800 300 "landscape"
drag_from_to 400 200 1600 900 "landscape"
phone orientation 1 >/dev/null
for _ in $(seq 50); do grep -q 'source 1080 2340' "$work/geometry" && break; sleep 0.1; done
sleep 0.5

echo "== a long drag: moves in order, only coalesced ones missing, the release at the end"
read_geometry
args=() && : >"$work/path"
for i in $(seq 0 300); do
  sx=$(screen_x $((100 + (i % 60) * 14))) sy=$(screen_y $((300 + (i / 60) * 300 + (i % 2) * 40)))
  echo "$(device_x "$sx") $(device_y "$sy")" >>"$work/path"
  if [ "$i" = 0 ]; then args+=(mousemove "$sx" "$sy" mousedown 1); else args+=(mousemove "$sx" "$sy" sleep 0.001); fi
done
m=$(mark)
xdotool "${args[@]}" mouseup 1
wait_event 'touch up' "$m" || fail "long drag: no release"
sleep 0.3
# Pressed points, then the release, as the phone took them; each pressed
# point must come later on the path than the one before, the last pressed
# point and the release must be the path's end (one view pixel of slack).
since "$m" | sed -n 's/^pointer x=\([0-9]*\) y=\([0-9]*\) buttons=0x\([0-9A-F]*\).*/\1 \2 \3/p' >"$work/drag"
verdict=$(awk -v slack=$((f / e + 1)) 'NR == FNR { px[++n] = $1; py[n] = $2; next }
  function near(a, b) { return (a - b <= slack && b - a <= slack) }
  $3 == "01" && !released { got++; while (at <= n && !(near(px[at], $1) && near(py[at], $2))) at++
    if (at > n) { print "out of order at " $1 "," $2; bad = 1; exit } lx = $1; ly = $2; next }
  $3 == "00" && got && !released { released = 1; rx = $1; ry = $2 }
  END { if (bad) exit; if (!got) { print "no pressed move"; exit }
    if (!(near(lx, px[n]) && near(ly, py[n]))) { print "last move " lx "," ly " not the end " px[n] "," py[n]; exit }
    if (!released || !(near(rx, px[n]) && near(ry, py[n]))) { print "release " rx "," ry " not at the end"; exit }
    print "ok " got }' "$work/path" "$work/drag")
case "$verdict" in ok*) echo "   ${verdict#ok } pressed pointer events for 300 moves" ;; *) fail "long drag: $verdict" ;; esac

echo "== three wheel notches"
read_geometry
xdotool mousemove "$(screen_x 540)" "$(screen_y 1000)"
sleep 0.3
m=$(mark)
xdotool click 5 click 5 click 5
for _ in $(seq 50); do [ "$(since "$m" | grep -c '^pointer')" -ge 6 ] && break; sleep 0.05; done
sleep 0.3
got=$(since "$m" | sed -n 's/^pointer .*buttons=0x\([0-9A-F]*\).*/\1/p' | tr '\n' ' ')
[ "$got" = "10 00 10 00 10 00 " ] || fail "wheel: got [$got]"

echo "== drawing"
for tool in 32803:3 32804:5 32805:7 32806:8; do
  command "${tool%:*}"
  m=$(mark)
  read_geometry
  xdotool mousemove "$(screen_x 200)" "$(screen_y 400)" mousedown 1
  for i in 1 2 3 4 5 6; do xdotool mousemove "$(screen_x $((200 + i * 100)))" "$(screen_y $((400 + i * 80)))"; sleep 0.03; done
  [ "${tool#*:}" = 7 ] && shot drawing-circle
  xdotool mouseup 1
  wait_event "drawing type=${tool#*:} " "$m" || fail "no drawing message of type ${tool#*:}"
  [ "$(since "$m" | grep -c '^pointer')" = 0 ] || fail "drawing sent pointer events"
done
since "$m" >/dev/null
shot drawing-done
m=$(mark)
command 32802
wait_event 'drawing type=10 ' "$m" || fail "End Draw sent no clear"
wait_event 'mobile command subtype=31' "$m" || fail "End Draw sent no notice"

echo "== laser pointer"
m=$(mark)
command 32797
wait_event 'laser action=1 ' "$m" || fail "laser not turned on"
read_geometry
xdotool mousemove "$(screen_x 300)" "$(screen_y 500)" mousedown 1
for i in 1 2 3 4; do xdotool mousemove "$(screen_x $((300 + i * 60)))" "$(screen_y 500)"; sleep 0.03; done
wait_event 'laser action=2 ' "$m" || fail "laser did not move"
sleep 0.3
shot laser
xdotool mouseup 1
wait_event 'laser action=3 ' "$m" || fail "laser not hidden on release"
[ "$(since "$m" | grep -c '^pointer')" = 0 ] || fail "the laser sent pointer events"
command 32797

stop_viewer

echo "== view only sends nothing"
start_viewer 3
read_geometry
m=$(mark)
xdotool mousemove "$(screen_x 300)" "$(screen_y 600)" click 1 click 5
xdotool type 'abc'
sleep 1
[ "$(since "$m" | grep -c '^pointer\|^key')" = 0 ] || fail "view-only sent input: $(since "$m" | grep '^pointer\|^key' | head -3)"

echo ok
