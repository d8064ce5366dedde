#!/usr/bin/env bash
# The probe moves files through the relay of the simulated phone: a folder
# tree up and back down byte-exact, a listing, a clash answered with skip,
# and a failure exit for a missing file.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
export PLOVERNEST_HOME=$work/home PLOVERNEST_SETTINGS=$work/settings.conf
mkdir -p "$PLOVERNEST_HOME" "$work/phone" "$work/pc/tree/하위 폴더" "$work/back"
head -c 100001 /dev/urandom >"$work/pc/tree/a.bin"
head -c 4096 /dev/urandom >"$work/pc/tree/하위 폴더/写真.jpg"
: >"$work/pc/tree/empty"

"$bin/tirvalescope-devicesim" --ft-root "$work/phone" --quiet --fps 0 >"$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do
  port=$(sed -n 's/relay listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/sim.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "devicesim did not start"; cat "$work/sim.out"; exit 1; }
probe() { "$bin/tirvalescope-probe" --relay "127.0.0.1:$port" --seconds 20 "$@"; }

probe --ft-put "$work/pc/tree" /storage/emulated/0/tree >"$work/put.out"
diff -r "$work/pc/tree" "$work/phone/tree"
probe --ft-ls /storage/emulated/0/tree >"$work/ls.out"
grep -q '^f 100001 .* a.bin$' "$work/ls.out" || { cat "$work/ls.out"; exit 1; }
grep -q '^d 0 .* 하위 폴더$' "$work/ls.out" || { cat "$work/ls.out"; exit 1; }
probe --ft-get /storage/emulated/0/tree "$work/back" >"$work/get.out"
diff -r "$work/pc/tree" "$work/back/tree"

# A clash answered with skip leaves the local copy as it was.
echo local >"$work/back/tree/empty"
probe --ft-get /storage/emulated/0/tree/empty "$work/back/tree" --ft-clash skip >/dev/null
[ "$(cat "$work/back/tree/empty")" = local ] || { echo "skip overwrote"; exit 1; }

if probe --ft-get /storage/emulated/0/missing "$work/back" 2>"$work/err"; then
  echo "missing file reported as success"; exit 1
fi
grep -q 'file transfer failed' "$work/err" || { cat "$work/err"; exit 1; }
echo ok
