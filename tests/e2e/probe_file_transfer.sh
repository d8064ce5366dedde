#!/usr/bin/env bash
# The probe moves files through the relay of the simulated phone: a folder
# tree up and back down byte-exact, a listing, a clash answered with skip,
# and a failure exit for a missing file. Then a phone that never confirms
# uploads: one that reads slowly gets the whole file, one that stops
# reading makes the upload fail; the probe's reports (--report) say so, the
# whole file with its SHA-256, the stopped one as Failure without.
set -euo pipefail
bin=$1
work=$(mktemp -d)
sim2=
trap 'kill $sim $sim2 2>/dev/null || true; rm -rf "$work"' EXIT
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
kill $sim

mkdir -p "$work/phone2"
mkfifo "$work/cmd"
head -c 3000007 /dev/urandom >"$work/pc/slow.bin"
"$bin/tirvalescope-devicesim" --ft-root "$work/phone2" --ft-no-complete --quiet --fps 0 --stdin-commands \
  <"$work/cmd" >"$work/sim2.out" 2>&1 &
sim2=$!
exec 3>"$work/cmd"
echo "ft slowread 4000000" >&3
port=
for _ in $(seq 100); do
  port=$(sed -n 's/relay listening on 127.0.0.1:\([0-9]*\)/\1/p' "$work/sim2.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "devicesim did not start"; cat "$work/sim2.out"; exit 1; }
export TIRVALESCOPE_FT_STALL_MS=3000
probe --ft-put "$work/pc/slow.bin" /storage/emulated/0/slow.bin --report "$work/rep-slow" >"$work/slow.out"
grep -q '^f 100%| ' "$work/slow.out" || { cat "$work/slow.out"; exit 1; }
# The probe has reset its connection; the phone reads on what it was sent.
for _ in $(seq 200); do
  [ "$(stat -c %s "$work/phone2/slow.bin" 2>/dev/null || echo 0)" = 3000007 ] && break
  sleep 0.1
done
cmp "$work/pc/slow.bin" "$work/phone2/slow.bin" || { echo "the unconfirmed upload lost its tail"; exit 1; }

echo "ft slowread 0" >&3
echo "ft stopread 200000" >&3
if probe --ft-put "$work/pc/slow.bin" /storage/emulated/0/stuck.bin --report "$work/rep-stuck" >"$work/stuck.out" 2>"$work/err"; then
  echo "an upload the phone stopped reading was reported as success"; cat "$work/stuck.out"; exit 1
fi
grep -q '^f Failure ' "$work/stuck.out" || { cat "$work/stuck.out" "$work/err"; exit 1; }
echo "ft stopread 0" >&3
exec 3>&-

# The two uploads in the probe's reports: one transfer each, with the result
# the phone's storage shows.
transfer_of() {
  local json
  json=$(ls "$1"/*.json 2>/dev/null | head -1)
  [ -n "$json" ] || { echo "no report in $1"; ls -la "$1"; exit 1; }
  [ "$(jq -r '.ended_abnormally' "$json")" = false ] || { echo "the probe's report in $1 is not complete"; exit 1; }
  [ "$(jq -r '.connection.through_proxy' "$json")" = false ] || { echo "$1: the session's connection is missing"; exit 1; }
  jq -c '[.transfers[] | {result, sha256, size}]' "$json"
}
slow_sha=$(sha256sum <"$work/pc/slow.bin" | cut -d' ' -f1)
[ "$(transfer_of "$work/rep-slow")" = "[{\"result\":\"Completed\",\"sha256\":\"$slow_sha\",\"size\":3000007}]" ] ||
  { echo "the whole unconfirmed upload: $(transfer_of "$work/rep-slow")"; exit 1; }
[ "$(transfer_of "$work/rep-stuck")" = '[{"result":"Failure","sha256":null,"size":3000007}]' ] ||
  { echo "the stopped upload: $(transfer_of "$work/rep-stuck")"; exit 1; }
echo ok
