#!/usr/bin/env bash
# The demo's session recovers as the suite's does: the viewer says nothing to
# the supporter program when its session breaks; the supporter stand-in
# hears it from the simulated suite (devicesim's supporter service), gets a
# new ticket from devicesim's broker and sends the restore itself. Once after
# a rectangle no decoder takes ("corrupt"), once after the relay dropped the
# session ("cut"); each time the viewer connects again instead of giving up.
set -euo pipefail
bin=$1
. "$(dirname "$0")/phone_env.sh"
phone_work demo-recovers
fail() {
  echo "FAILED: $*"
  echo "--- supporter stand-in"; cat "$work/supporter.out" 2>/dev/null || true
  echo "--- last phone events"; tail -n 30 "$work/events" 2>/dev/null || true
  exit 1
}

export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export QT_QPA_PLATFORM=offscreen TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1
# Shorter than the 60 s of the program, so a missing restore fails the test
# by the viewer giving up rather than by the test's own limit.
export TIRVALESCOPE_RECOVERY_TIMEOUT_MS=30000
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR"

# The broker accepts the first ticket and the ones it hands out itself.
start_devicesim --broker-ticket demo-ticket --fps 5
[ -n "$suite" ] || fail "devicesim runs no supporter service: $(cat "$work/sim.out")"

# A command the phone must answer with ok.
phone_ok() {
  local reply
  reply=$(phone "$@")
  [ "$reply" = ok ] || fail "phone command $* answered: $reply"
}
# Waits (up to $2 seconds) until FILE $1 matches pattern $3.
wait_for() {
  local file=$1 seconds=$2 pattern=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
connections() { grep -c '^recv .* 1133 ' "$work/supporter.out" || true; }

"$bin/tirvalescope-supporter" --viewer "$bin/tirvalescope" --ticket demo-ticket --broker "127.0.0.1:$broker" --suite "127.0.0.1:$suite" \
  --mode 2 >"$work/supporter.out" 2>&1 </dev/null &
pids+=($!)
wait_for "$work/events" 60 'session 1 established' || fail "the viewer did not connect"
wait_for "$work/supporter.out" 30 '^recv .* 1133 ' || fail "the viewer did not report its connection"
viewer=$(sed -n 's/^viewer started pid=\([0-9]*\) .*/\1/p' "$work/supporter.out")

n=1
for breakage in corrupt cut; do
  phone_ok "$breakage"
  wait_for "$work/events" 30 "session $n broke under the viewer" || fail "$breakage: the device did not see session $n break"
  wait_for "$work/supporter.out" 30 "suite: restoring session $n with ticket" ||
    fail "$breakage: the stand-in did not hear of the break"
  n=$((n + 1))
  wait_for "$work/events" 60 "session $n established" || fail "$breakage: the session was not restored"
  for _ in $(seq 300); do [ "$(connections)" -ge "$n" ] && break; sleep 0.1; done
  [ "$(connections)" -ge "$n" ] || fail "$breakage: the viewer did not report the restored connection"
done

# The restores carried tickets of the broker, not the first one again, and
# the viewer is still there, connected.
[ "$(grep -c '^sent copydata 32769 result=1' "$work/supporter.out")" -eq 2 ] || fail "two restores expected"
kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
if grep -q '^viewer exited' "$work/supporter.out"; then fail "the viewer ended"; fi
log=$(find "$PLOVERNEST_HOME" -name '*Tirvalescope.log' | head -1)
grep -q 'onSessinRestored' "$log" || fail "the viewer's log shows no restore"
if grep -q 'demo-ticket\|restore-[0-9]*-[0-9a-f]\{8\}' "$log"; then fail "a ticket in clear in the viewer's log"; fi
echo ok
