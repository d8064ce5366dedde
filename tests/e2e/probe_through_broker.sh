#!/usr/bin/env bash
# The probe, given the viewer's own command line, asks the simulated broker
# for the relay and writes the phone screen; the app log carries the broker
# lines with the ticket masked.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
export PLOVERNEST_HOME=$work/home PLOVERNEST_SETTINGS=$work/settings.conf
mkdir -p "$PLOVERNEST_HOME"

"$bin/tirvalescope-devicesim" --broker-port 0 --broker-ticket secretticket42 --quiet --fps 0 >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do
  broker=$(sed -n 's/broker listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/sim.out")
  [ -n "$broker" ] && break
  sleep 0.1
done
[ -n "$broker" ] || { echo "devicesim did not start"; cat "$work/sim.out"; exit 1; }

"$bin/tirvalescope-probe" -T secretticket42 -serverIP 127.0.0.1 -serverPort "$broker" \
  --frames 1 --snapshot "$work/out.png"
[ -s "$work/out.png" ] || { echo "no snapshot"; exit 1; }
log=$(find "$PLOVERNEST_HOME" -name '*Tirvalescope.log' | head -1)
grep -q 'NMS_C_AUTHENTICATE_OK' "$log" || { echo "broker lines missing"; cat "$log"; exit 1; }
if grep -q 'secretticket42' "$log"; then echo "ticket logged in clear"; exit 1; fi

# A wrong ticket ends the probe with a failure, not a hang.
if "$bin/tirvalescope-probe" -T wrong -serverIP 127.0.0.1 -serverPort "$broker" --frames 1 2>"$work/err"; then
  echo "wrong ticket accepted"; exit 1
fi
grep -q 'broker exchange failed' "$work/err" || { cat "$work/err"; exit 1; }
echo ok
