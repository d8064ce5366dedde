#!/bin/sh
# The viewer's --help and --version print and end at once: no display is
# needed (none is given), no window opens, no broker is asked.
set -u
viewer="$1"
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail() { echo "viewer_info: $*" >&2; cat "$out" "$err" >&2; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$viewer" --help >"$out" 2>"$err" || fail "--help exited $?"
for option in -T -M -H -A -transfer -serverIP -serverPort -ap2pPort -netIP -netPort -companyFK -token -managerID \
              --screenshot-after --quit-after --stats-file --stats-warmup --version; do
  grep -q -- " $option " "$out" || fail "--help does not name $option"
done
[ ! -s "$err" ] || fail "--help wrote to stderr"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$viewer" -serverIP 127.0.0.1 --version >"$out" 2>"$err" \
  || fail "--version exited $?"
grep -q '^tirvalescope [0-9]' "$out" || fail "--version printed no version"
[ ! -s "$err" ] || fail "--version wrote to stderr"
echo "viewer_info: ok"
