#!/usr/bin/env bash
# Installs the .deb as an administrator would (apt-get install ./…deb), asks
# the installed viewer for its version, runs a whole session through the
# installed programs only (the supporter stand-in starts the viewer, which
# starts the recorder from libexec, against the simulated phone) and
# removes the package again. Needs root; skipped while dpkg is busy.
#   install_package.sh DEB_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/peer_missing.sh"
[ "$(id -u)" -eq 0 ] || peer_missing "installing a package needs root"
deb=$(find "$1" -maxdepth 1 -name 'tirvalescope_*.deb' | head -1)
[ -n "$deb" ] || { echo "no package in $1"; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

work=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  if dpkg-query -W -f='${Status}' tirvalescope 2>/dev/null | grep -q 'installed'; then
    apt-get remove -y -o DPkg::Lock::Timeout=60 tirvalescope >"$work/remove.log" 2>&1 ||
      { echo "removing the package failed:"; cat "$work/remove.log"; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

if ! apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=0 "$deb" >"$work/install.log" 2>&1; then
  if grep -qiE 'could not get lock|unable to acquire the dpkg|is locked by another process' "$work/install.log"; then
    echo "SKIPPED: dpkg is busy (another package operation holds its lock)"
    exit 77
  fi
  echo "FAILED: apt-get install $deb"
  cat "$work/install.log"
  exit 1
fi

version=$(/usr/bin/tirvalescope --version)
[ "$version" = "tirvalescope 1.0.0" ] || { echo "FAILED: --version said '$version'"; exit 1; }
[ -x /usr/libexec/tirvalescope/tirvalescope-recorder ] || { echo "FAILED: no recorder under /usr/libexec/tirvalescope"; exit 1; }

# A session run by the installed programs alone, away from the build tree.
cd "$work"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/channel PLOVERNEST_SETTINGS=$work/settings.conf
export QT_QPA_PLATFORM=offscreen TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=3000 TIRVALESCOPE_NO_OPEN_FOLDERS=1
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR"
echo "vMobileRecordFolder=\"$work/Record/\"" >"$PLOVERNEST_SETTINGS"

/usr/bin/tirvalescope-devicesim --quiet --broker-port 0 >"$work/sim.out" 2>&1 &
sim=$!
broker=""
for _ in $(seq 100); do
  broker=$(sed -n 's/.*broker listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/sim.out" | head -1)
  [ -n "$broker" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
[ -n "$broker" ] || { echo "FAILED: the installed devicesim did not start"; cat "$work/sim.out"; exit 1; }

# No --viewer: the supporter stand-in finds the viewer beside itself.
/usr/bin/tirvalescope-supporter --ticket package-ticket --broker "$broker" --mode 2 -- \
  --view-geometry-file "$work/geometry" --record-after 2 --screenshot-after 8 "$work/shot.png" \
  >"$work/supporter.out" 2>&1 </dev/null || true

failed=0
grep -q 'connected 1' "$work/geometry" 2>/dev/null || { echo "FAILED: the viewer never showed a connected session"; failed=1; }
[ -s "$work/shot.png" ] || { echo "FAILED: the viewer saved no picture of its window"; failed=1; }
log=$(find "$PLOVERNEST_HOME" -name '*Tirvalescope.log' | head -1)
if [ -z "$log" ] || ! grep -q '\[Recorder\] launch /usr/libexec/tirvalescope/tirvalescope-recorder' "$log"; then
  echo "FAILED: the viewer did not start the installed recorder"; failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "== supporter"; cat "$work/supporter.out"
  echo "== devicesim"; cat "$work/sim.out"
  [ -n "$log" ] && { echo "== app log"; tail -40 "$log"; }
  exit 1
fi

apt-get remove -y -o DPkg::Lock::Timeout=60 tirvalescope >"$work/remove.log" 2>&1 ||
  { echo "FAILED: apt-get remove"; cat "$work/remove.log"; exit 1; }
[ ! -e /usr/bin/tirvalescope ] || { echo "FAILED: /usr/bin/tirvalescope is still there after removal"; exit 1; }
echo ok
