#!/usr/bin/env bash
# On corporate networks the suite's host names often resolve only at the
# proxy. Here the names (under .invalid, which no resolver knows) exist only
# in squid's hosts file, and from a network namespace whose only way out is
# squid every connection kind of the viewer reaches the simulated phone and
# the web stand-in by name: the broker, both screen channels, file
# transfer, the screen upload, the transfer history and the address lookup.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/proxy_env.sh"
px_check
px_setup "$1"

broker=broker.tirv-proxy-test.invalid
relay=relay.invalid  # the broker names it in 16 bytes at most
web=web.tirv-proxy-test.invalid
px_start_devicesim --relay-host "$relay"

"$PX_BIN/tirvalescope-web" --bind 127.0.0.1 --port 0 --port-file "$PX_WORK/web.port" >"$PX_WORK/web.out" 2>&1 &
px_started $!
for _ in $(seq 100); do [ -s "$PX_WORK/web.port" ] && break; sleep 0.1; done
web_port=$(cat "$PX_WORK/web.port" 2>/dev/null) || px_fail "the web stand-in did not start"

printf '127.0.0.1 %s %s %s\n' "$broker" "$relay" "$web" >"$PX_WORK/hosts"
chmod 644 "$PX_WORK/hosts"
squid_port=$(px_start_squid names basic "$PX_WORK/hosts") || exit 1
access=$PX_WORK/names/access.log

in_ns() {
  ip netns exec "$PX_NS" env PLOVERNEST_HOME="$PLOVERNEST_HOME" PLOVERNEST_SETTINGS="$PLOVERNEST_SETTINGS" "$@"
}
probe() { in_ns "$PX_BIN/tirvalescope-probe" -T proxyticket42 -serverIP "$broker" -serverPort "$PX_BROKER_PORT" "$@"; }

# The local resolver knows none of the names.
for n in "$broker" "$relay" "$web"; do
  if in_ns getent hosts "$n" >/dev/null 2>&1; then px_fail "$n resolves without the proxy"; fi
done

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# Squid's access log: answered requests (a tunnel or a forwarded request
# with status 200) naming TEXT; squid writes a tunnel's line when it ends.
answered() { grep -E "(TCP_TUNNEL|TCP_MISS)/200 " "$access" 2>/dev/null | grep -cF -- "$1"; }
through_squid() {  # TEXT [COUNT]
  for _ in $(seq 50); do
    [ "$(answered "$1")" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  return 1
}

# Without a proxy nothing gets anywhere.
export PLOVERNEST_HOME=$PX_WORK/home-direct
mkdir -p "$PLOVERNEST_HOME"
px_settings 0 0 "" 0 "" ""
if probe --frames 1 >/dev/null 2>&1; then fail "the session started without a proxy"; fi

export PLOVERNEST_HOME=$PX_WORK/home-squid
mkdir -p "$PLOVERNEST_HOME"
px_settings 1 0 "$PX_HOST_IP" "$squid_port" alice Wonder1and

# The broker and both screen channels.
if probe --frames 1 --snapshot "$PX_WORK/screen.png" >"$PX_WORK/screen.out" 2>&1 && [ -s "$PX_WORK/screen.png" ]; then
  through_squid "$broker:$PX_BROKER_PORT" || fail "broker: not through squid"
  through_squid "CONNECT $relay:" 2 || fail "screen channels: not both through squid"
  echo "ok broker and screen channels"
else
  fail "no session by name through squid"; cat "$PX_WORK/screen.out" "$(px_applog)"
fi

# File transfer: connections of its own to the relay.
before=$(answered "CONNECT $relay:")
if probe --seconds 30 --ft-ls /storage/emulated/0 >"$PX_WORK/ft.out" 2>&1 && grep -q proxied.txt "$PX_WORK/ft.out"; then
  # both channels and at least one file-transfer connection
  through_squid "CONNECT $relay:" $((before + 3)) || fail "file transfer: not through squid"
  echo "ok file transfer"
else
  fail "file transfer by name through squid"; cat "$PX_WORK/ft.out"
fi

# The viewer's own web requests.
tools() { in_ns "$PX_BIN/proxy_test_tools" "$@"; }
printf '\xff\xd8\xff\xe0 not much of a picture \xff\xd9' >"$PX_WORK/shot.jpg"
if tools history "$web" "$web_port" /history >"$PX_WORK/history.out" 2>&1 && through_squid "$web:$web_port/history"; then
  echo "ok transfer history"
else
  fail "transfer history by name through squid"; cat "$PX_WORK/history.out"
fi
if tools upload "http://$web:$web_port/upload" "$PX_WORK/shot.jpg" >"$PX_WORK/upload.out" 2>&1 &&
  through_squid "$web:$web_port/upload"; then
  echo "ok screen upload"
else
  fail "screen upload by name through squid"; cat "$PX_WORK/upload.out"
fi
if tools lookup "$web" "$web_port" >"$PX_WORK/lookup.out" 2>&1 && through_squid "$web:$web_port/api/"; then
  echo "ok address lookup"
else
  fail "address lookup by name through squid"; cat "$PX_WORK/lookup.out"
fi

# The requests arrived at the web stand-in itself.
recorded=$(curl -s --noproxy '*' "http://127.0.0.1:$web_port/_web/requests")
for p in /history /upload /api/; do
  grep -qF "\"$p" <<<"$recorded" || fail "the web stand-in got no request for $p"
done

((failures == 0)) || { cat "$access"; px_fail "$failures case(s)"; }
echo ok
