#!/usr/bin/env bash
# The probe, with the viewer's command line, reaches the simulated phone
# (broker, then both channels; file transfer once) through each kind of
# proxy, from a network namespace where the direct path is refused: HTTP
# CONNECT with Basic, Digest and NTLM authentication (squid), SOCKS 4
# (dante), SOCKS 5 with user name and password (microsocks), and a proxy
# script served on the namespace's loopback. A wrong password fails the session, not hangs it,
# and no password reaches the app log.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/proxy_env.sh"
px_check
px_setup "$1"
px_start_devicesim

basic=$(px_start_squid basic basic) || exit 1
digest=$(px_start_squid digest digest) || exit 1
ntlm=$(px_start_squid ntlm ntlm) || exit 1
dante=$(px_start_dante) || exit 1
socks5=$(px_start_microsocks) || exit 1

# Without a proxy the phone is out of reach from the namespace.
export PLOVERNEST_HOME=$PX_WORK/home-direct
px_settings 0 0 "" 0 "" ""
if px_probe --frames 1 >/dev/null 2>&1; then px_fail "the phone is reachable without a proxy"; fi

# name | settings (UseProxy ProxyAuto ProxyIP ProxyPort ProxyID ProxyPW) | expect | app-log line
cases=(
  "basic|1 0 $PX_HOST_IP $basic alice Wonder1and|ok|Success ConnectHTTP11 200OK"
  "digest|1 0 $PX_HOST_IP $digest alice Wonder1and|ok|Success ConnectHTTP11 200OK"
  "ntlm|1 0 $PX_HOST_IP $ntlm CORP\\alice Wonder1and|ok|Success ConnectHTTP11 200OK"
  "socks4|1 0 $PX_HOST_IP $dante - -|ok|[Proxy] SOCKS4 connected"
  "socks5|1 0 $PX_HOST_IP $socks5 bob s3cret|ok|[Proxy] SOCKS5 connected"
  "basic-wrong|1 0 $PX_HOST_IP $basic alice Wrong1and|fail|[Proxy] HTTP CONNECT with Basic authentication refused (407)"
  "digest-wrong|1 0 $PX_HOST_IP $digest alice Wrong1and|fail|[Proxy] HTTP CONNECT with Digest authentication refused (407)"
  "ntlm-wrong|1 0 $PX_HOST_IP $ntlm CORP\\mallory Wonder1and|fail|[Proxy] HTTP CONNECT with NTLM authentication refused"
  "socks5-wrong|1 0 $PX_HOST_IP $socks5 bob Wrong1and|fail|[Proxy] SOCKS5 refused the user name and password"
)
failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name settings expect line <<<"$c"
  read -r use auto ip port id pw <<<"$settings"
  [ "$id" = - ] && id=
  [ "$pw" = - ] && pw=
  export PLOVERNEST_HOME=$PX_WORK/home-$name
  mkdir -p "$PLOVERNEST_HOME"
  px_settings "$use" "$auto" "$ip" "$port" "$id" "$pw"
  png=$PX_WORK/$name.png
  px_probe --frames 1 --snapshot "$png" >"$PX_WORK/$name.out" 2>&1
  rc=$?
  log=$(px_applog)
  if [ "$expect" = ok ]; then
    if [ $rc -ne 0 ] || [ ! -s "$png" ]; then
      echo "FAIL $name: no session through the proxy (rc $rc)"; cat "$PX_WORK/$name.out"; cat "$log"; failures=$((failures + 1)); continue
    fi
  elif [ $rc -eq 0 ]; then
    echo "FAIL $name: a wrong password was accepted"; failures=$((failures + 1)); continue
  fi
  grep -qF -- "$line" "$log" || { echo "FAIL $name: no line \"$line\""; cat "$log"; failures=$((failures + 1)); continue; }
  if [ -n "$pw" ] && grep -qF -- "$pw" "$log"; then echo "FAIL $name: password in the app log"; failures=$((failures + 1)); continue; fi
  # Every connection (broker and both channels) went through the proxy.
  [ "$expect" = ok ] && [ "$(grep -c 'SocketIPv4::ProxyInfoInit start' "$log")" -ge 3 ] ||
    [ "$expect" = fail ] || { echo "FAIL $name: not every connection settled its proxy"; failures=$((failures + 1)); continue; }
  echo "ok $name"
done

# File transfer opens connections of its own to the relay: they go through
# the proxy as well.
export PLOVERNEST_HOME=$PX_WORK/home-ft
mkdir -p "$PLOVERNEST_HOME"
px_settings 1 0 "$PX_HOST_IP" "$socks5" bob s3cret
if px_probe --seconds 30 --ft-ls /storage/emulated/0 >"$PX_WORK/ft.out" 2>&1 && grep -q 'proxied.txt' "$PX_WORK/ft.out"; then
  echo "ok file transfer (socks5)"
else
  echo "FAIL file transfer through the proxy"; cat "$PX_WORK/ft.out"; failures=$((failures + 1))
fi

# A proxy script on the namespace's own loopback names the proxy for the
# maker's host and sends everything else direct.
cat >"$PX_WORK/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".plovernest.com")) return "PROXY $PX_HOST_IP:$dante; DIRECT";
  return "DIRECT";
}
PAC
ip netns exec "$PX_NS" "$PX_BIN/proxy_test_tools" serve "$PX_WORK/proxy.pac" "$PX_WORK/pac.port" &
PX_PIDS+=($!)
for _ in $(seq 50); do [ -s "$PX_WORK/pac.port" ] && break; sleep 0.1; done
pac=$(cat "$PX_WORK/pac.port" 2>/dev/null) || px_fail "the script server did not start"
for variant in "0 0" "1 1"; do  # the system decides; the settings ask for the automatic mode
  export PLOVERNEST_HOME=$PX_WORK/home-pac-${variant// /}
  mkdir -p "$PLOVERNEST_HOME"
  read -r use auto <<<"$variant"
  px_settings "$use" "$auto" "" 0 "" ""
  PX_PROBE_ENV="http_proxy=pac+http://127.0.0.1:$pac/proxy.pac" px_probe --frames 1 --snapshot "$PX_WORK/pac.png" \
    >"$PX_WORK/pac.out" 2>&1 || { echo "FAIL pac $variant"; cat "$PX_WORK/pac.out" "$(px_applog)"; failures=$((failures + 1)); continue; }
  grep -qF "answers [PROXY $PX_HOST_IP:$dante; DIRECT]" "$(px_applog)" || { echo "FAIL pac $variant: script not used"; failures=$((failures + 1)); continue; }
  echo "ok pac (UseProxy $use ProxyAuto $auto)"
done

((failures == 0)) || px_fail "$failures case(s)"
echo ok
