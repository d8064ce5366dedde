#!/usr/bin/env bash
# Time to connected, direct and through each kind of proxy, in one run.
#   bench/proxy/time_to_connected.sh [BUILD_BIN] [RUNS]
# For each way it runs the probe with the viewer's command line RUNS times
# (default 5) and prints the median and the best of two figures:
#   total      process start to the first full frame: broker exchange
#              (through the proxy), both channels, handshake, one frame;
#   connected  the probe's own connectedMs: both channels and the handshake.
# "direct" runs on the host (the floor); every other way runs in a network
# namespace where only the proxy reaches the phone. Needs root.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/bin}
runs=${2:-5}
. "$root/tests/e2e/proxy_env.sh"
px_check
px_setup "$bin"
px_start_devicesim
basic=$(px_start_squid basic basic) || exit 1
digest=$(px_start_squid digest digest) || exit 1
ntlm=$(px_start_squid ntlm ntlm) || exit 1
dante=$(px_start_dante) || exit 1
socks5=$(px_start_microsocks) || exit 1

measure() {  # name inNamespace(0/1) settings...
  local name=$1 ns=$2 totals=() conns=()
  shift 2
  px_settings "$@"
  for _ in $(seq "$runs"); do
    export PLOVERNEST_HOME=$PX_WORK/bench-home
    local t0 t1 out
    t0=$(date +%s%N)
    if [ "$ns" = 1 ]; then out=$(px_probe --frames 1 --stats 2>/dev/null); else
      out=$("$PX_BIN/tirvalescope-probe" -T proxyticket42 -serverIP 127.0.0.1 -serverPort "$PX_BROKER_PORT" \
        --frames 1 --stats 2>/dev/null); fi
    t1=$(date +%s%N)
    [ -n "$out" ] || { echo "$name: a run failed"; return; }
    totals+=("$(( (t1 - t0) / 1000 ))")
    conns+=("$(sed -n 's/.*"connectedMs":\([0-9.]*\).*/\1/p' <<<"$out")")
  done
  local st sc
  st=$(printf '%s\n' "${totals[@]}" | sort -n)
  sc=$(printf '%s\n' "${conns[@]}" | sort -n)
  printf '%-8s total median %7.1f ms best %7.1f ms | connected median %6.1f ms best %6.1f ms\n' "$name" \
    "$(sed -n "$(( (runs + 1) / 2 ))p" <<<"$st" | awk '{print $1/1000}')" "$(head -1 <<<"$st" | awk '{print $1/1000}')" \
    "$(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sc")" "$(head -1 <<<"$sc")"
}

echo "time to connected over $runs runs each (probe, one frame)"
measure direct 0 0 0 "" 0 "" ""
measure basic  1 1 0 "$PX_HOST_IP" "$basic" alice Wonder1and
measure digest 1 1 0 "$PX_HOST_IP" "$digest" alice Wonder1and
measure ntlm   1 1 0 "$PX_HOST_IP" "$ntlm" 'CORP\alice' Wonder1and
measure socks4 1 1 0 "$PX_HOST_IP" "$dante" "" ""
measure socks5 1 1 0 "$PX_HOST_IP" "$socks5" bob s3cret
