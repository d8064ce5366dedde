#!/usr/bin/env bash
# Full and read-only disks under the whole viewer (offscreen) with the
# simulated phone and the recorder program:
#   - the recording folder fills up: the recorder stops, the part recorded
#     plays with its duration, the viewer writes one log line, the session
#     goes on, and once there is room the next recording is whole;
#   - the recording folder is read-only: the start is refused the same way;
#   - the log folder fills up: the viewer says so once on its standard
#     error, goes on, and logs again (noting the lost stretch) once there is
#     room.
# Needs root for its small disks (tmpfs); skipped without, failed under CI.
#
#   full_disks.sh BIN_DIR
set -euo pipefail
bin=$1
. "$(dirname "$0")/phone_env.sh"
phone_work full-disks
mounts=()
unmount_all() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
}
fail() {
  {
    echo "FAILED: $*"
    echo "--- driver answers"; cat "$drive.answers" 2>/dev/null || true
    echo "--- viewer output"; grep -v '^\(recv\|sent\) ' "$work/supporter.out" 2>/dev/null | tail -n 20 || true
    echo "--- viewer log"; tail -n 30 "$(viewer_log)" 2>/dev/null || true
  } >&2
  exit 1
}
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  unmount_all
  rm -rf "$work"
}
trap cleanup EXIT
for t in ffprobe mount umount; do command -v "$t" >/dev/null || fail "$t is missing"; done
# A tmpfs of $2 KiB at $1.
small_disk() {
  mkdir -p "$1"
  if ! mount -t tmpfs -o "size=$2k,mode=0777" tirv-small-disk "$1" 2>/dev/null; then
    [ -n "${CI:-}" ] && fail "cannot mount a small tmpfs on the CI machine (needs root)"
    echo "skipped: needs root to mount a small tmpfs"
    exit 77
  fi
  mounts+=("$1")
}
fill() { head -c 100000000 /dev/zero >"$1" 2>/dev/null || true; }

home=$work/home records=$work/records captures=$work/captures
mkdir -p "$home/varel" "$captures" "$work/chan"
small_disk "$records" 4096
small_disk "$home/varel/Log" 512
export PLOVERNEST_HOME=$home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export QT_QPA_PLATFORM=offscreen TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1
{
  echo "vMobileScreenCaptureFolder=\"$captures/\""
  echo "vMobileRecordFolder=\"$records/\""
} >"$PLOVERNEST_SETTINGS"
viewer_log() { find "$home/varel/Log" -name '*Tirvalescope.log' 2>/dev/null | head -1; }

start_devicesim --fps 5
drive=$work/drive
: >"$drive"
: >"$drive.answers"
"$bin/tirvalescope-supporter" --viewer "$bin/tirvalescope" --ticket t --broker "127.0.0.1:$broker" --mode 6 \
  -- --drive "$drive" </dev/null >"$work/supporter.out" 2>&1 &
pids+=($!)
wait_for() {  # FILE SECONDS PATTERN
  for _ in $(seq $(($2 * 10))); do
    grep -q -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_for "$work/events" 60 'session 1 established' || fail "the viewer did not connect"
viewer=$(sed -n 's/^viewer started pid=\([0-9]*\) .*/\1/p' "$work/supporter.out")
[ -n "$viewer" ] || fail "no viewer process"

drive() { printf '%s\n' "$*" >>"$drive"; }
# Runs the command $1 (again) and prints the driver's answer.
run() {
  local before
  before=$(grep -c -F -- "$1: " "$drive.answers" || true)
  drive "$1"
  for _ in $(seq 600); do
    if [ "$(grep -c -F -- "$1: " "$drive.answers" || true)" -gt "$before" ]; then
      grep -F -- "$1: " "$drive.answers" | tail -1 | sed "s|^$1: ||"
      return 0
    fi
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended while $1 ran"
    sleep 0.1
  done
  fail "no answer to $1"
}
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }
# The session goes on: the viewer runs, the phone's session never broke,
# and a capture still lands.
session_goes_on() {
  kill -0 "$viewer" 2>/dev/null || fail "$1: the viewer ended"
  grep -q 'session 1 broke' "$work/events" && fail "$1: the session broke"
  # (two captures in one second share a name: the folder is emptied first)
  rm -f "$captures"/*
  [ "$(run "command 32814")" = done ] || fail "$1: Save Screen not run"
  for _ in $(seq 50); do [ -n "$(ls "$captures")" ] && return 0; sleep 0.1; done
  fail "$1: Save Screen wrote nothing after it"
}
playable() {  # FILE: ffprobe reads a WMV2 video with a duration
  local d
  d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1" 2>/dev/null || true)
  [ "$(ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 "$1" 2>/dev/null)" = wmv2 ] &&
    awk -v d="$d" 'BEGIN { exit !(d + 0 > 0) }'
}
newest_wmv() { ls -t "$records"/*.wmv 2>/dev/null | head -1; }

# --- the recording folder fills up -----------------------------------------
fill "$records/filler"
mount -o remount,size=5504k "$records" || fail "cannot resize the recording disk"
[ "$(run "command 32815")" = done ] || fail "Recording Start not run"
wait_for "$(viewer_log)" 60 'stopped by the recorder: No space left on device' ||
  fail "full: the viewer did not hear that the recording stopped"
sleep 1
[ "$(count "$(viewer_log)" 'stopped by the recorder')" = 1 ] || fail "full: not one log line"
rec=$(newest_wmv)
playable "$rec" || fail "full: the part recorded does not play"
session_goes_on full
echo "recording folder full: stopped with one log line, $(basename "$rec") plays"

# Room again: a recording is whole.
rm -f "$records/filler"
[ "$(run "command 32815")" = done ] || fail "Recording Start not run"
sleep 2
[ "$(run "command 32820")" = done ] || fail "Recording Stop not run"
for _ in $(seq 100); do rec2=$(newest_wmv); [ "$rec2" != "$rec" ] && playable "$rec2" && break; sleep 0.1; done
[ "$rec2" != "$rec" ] && playable "$rec2" || fail "room again: the next recording does not play"
echo "room again: $(basename "$rec2") plays"

# --- the recording folder is read-only ---------------------------------------
mount -o remount,ro "$records" || fail "cannot make the recording disk read-only"
[ "$(run "command 32815")" = done ] || fail "Recording Start not run"
wait_for "$(viewer_log)" 30 'stopped by the recorder: Read-only file system' ||
  fail "read-only: the viewer did not hear that the recording could not start"
session_goes_on read-only
mount -o remount,rw "$records"
echo "recording folder read-only: refused with one log line"

# --- the log folder fills up -------------------------------------------------
fill "$home/varel/Log/filler"
# Tool pages and their reports write log lines.
for i in $(seq 20); do drive "tab System"; drive "tab Process"; done
wait_for "$work/supporter.out" 30 'app log .* cannot be written: No space left on device' ||
  fail "log full: not said on the standard error"
session_goes_on "log full"
[ "$(count "$work/supporter.out" 'app log .* cannot be written')" = 1 ] || fail "log full: said more than once"
rm -f "$home/varel/Log/filler"
for _ in $(seq 100); do
  drive "tab System"
  grep -q 'app log .* is written again' "$work/supporter.out" && break
  sleep 0.2
done
wait_for "$work/supporter.out" 5 'app log .* is written again' || fail "log: not written again"
wait_for "$(viewer_log)" 5 '\[AppLog\] lines were not written from .*(No space left on device)' ||
  fail "log: the lost stretch is not noted"
echo "log folder full: said once, the session went on, logging came back"
echo ok
