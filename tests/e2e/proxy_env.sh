# Sourced by the proxy session test and the proxy benchmark: a network
# namespace whose only way out is a veth pair to this host, the proxies on
# the host end of the pair, and the simulated phone on the host's loopback.
# Inside the namespace 127.0.0.1 is the namespace's own loopback, so a
# direct connection to the phone's address is refused there and only a
# proxy on the host can reach it.
#
# Needs root (ip netns), squid, danted, microsocks and htpasswd; px_check
# says why when something is missing and skips (exit 77), or fails when CI
# is set (peer_missing).

. "$(dirname "${BASH_SOURCE[0]}")/peer_missing.sh"

px_fail() { echo "FAIL: $*"; exit 1; }

px_check() {
  local missing=()
  [ "$(id -u)" -eq 0 ] || peer_missing "needs root to make a network namespace"
  for p in ip squid danted microsocks htpasswd; do command -v "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ -x /usr/lib/squid/basic_ncsa_auth ] || missing+=(/usr/lib/squid/basic_ncsa_auth)
  ((${#missing[@]} == 0)) || peer_missing "missing ${missing[*]} (scripts/bootstrap installs them)"
}

# Sets PX_WORK, PX_NS, PX_HOST_IP, PX_NS_IP; removes everything on exit.
px_setup() {
  PX_BIN=$1
  PX_WORK=$(mktemp -d /tmp/tirv-proxy-XXXXXX)
  chmod 777 "$PX_WORK"  # squid and its helpers run as the proxy user
  PX_PIDS=()
  local n=$(( ($$ % 200) + 20 ))
  PX_NS=tirvpx$$
  PX_VETH=tpx$$
  PX_HOST_IP=10.231.$n.1
  PX_NS_IP=10.231.$n.2
  trap px_cleanup EXIT
  if ! ip netns add "$PX_NS" 2>"$PX_WORK/netns.err"; then
    PX_NS=; peer_missing "cannot make a network namespace: $(cat "$PX_WORK/netns.err")"
  fi
  ip link add "${PX_VETH}h" type veth peer name "${PX_VETH}n" || peer_missing "no veth pairs here"
  ip link set "${PX_VETH}n" netns "$PX_NS"
  ip addr add "$PX_HOST_IP/30" dev "${PX_VETH}h"
  ip link set "${PX_VETH}h" up
  ip netns exec "$PX_NS" ip addr add "$PX_NS_IP/30" dev "${PX_VETH}n"
  ip netns exec "$PX_NS" ip link set "${PX_VETH}n" up
  ip netns exec "$PX_NS" ip link set lo up
  export PLOVERNEST_HOME=$PX_WORK/home PLOVERNEST_SETTINGS=$PX_WORK/settings.conf
  mkdir -p "$PLOVERNEST_HOME"
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
}

# The proxies start inside $(...) subshells, so their ids go to a file.
px_started() { echo "$1" >>"$PX_WORK/pids"; }

px_cleanup() {
  [ -f "$PX_WORK/pids" ] && while read -r p; do kill "$p" 2>/dev/null; done <"$PX_WORK/pids"
  for p in "${PX_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PX_PIDS[@]}"; do wait "$p" 2>/dev/null; done
  sleep 0.3
  [ -n "$PX_NS" ] && ip netns del "$PX_NS" 2>/dev/null
  ip link del "${PX_VETH}h" 2>/dev/null
  rm -rf "$PX_WORK"
}

px_free_port() {
  local p
  for _ in $(seq 50); do
    p=$(( 20000 + RANDOM % 30000 ))
    [ -z "$(ss -Htln "sport = :$p" 2>/dev/null)" ] && { echo "$p"; return; }
  done
  px_fail "no free port"
}

px_wait_port() {  # host port [seconds]
  for _ in $(seq $(( ${3:-10} * 10 ))); do
    [ -n "$(ss -Htln "src $1 and sport = :$2" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# The phone (with a file-transfer folder holding proxied.txt) and its broker
# on the host's loopback; sets PX_BROKER_PORT. Further arguments go to
# devicesim.
px_start_devicesim() {
  mkdir -p "$PX_WORK/phone"
  echo "through the proxy" >"$PX_WORK/phone/proxied.txt"
  "$PX_BIN/tirvalescope-devicesim" --broker-port 0 --broker-ticket proxyticket42 --quiet --fps 0 \
    --ft-root "$PX_WORK/phone" "$@" >"$PX_WORK/sim.out" 2>&1 &
  px_started $!
  for _ in $(seq 100); do
    PX_BROKER_PORT=$(sed -n 's/broker listening on 127.0.0.1:\([0-9]*\)/\1/p' "$PX_WORK/sim.out")
    [ -n "$PX_BROKER_PORT" ] && return 0
    sleep 0.1
  done
  cat "$PX_WORK/sim.out"; px_fail "devicesim did not start"
}

# px_start_squid NAME SCHEME (basic|digest|ntlm) [HOSTS]; prints the port.
# HOSTS: a hosts file squid resolves names from before asking DNS.
px_start_squid() {
  local name=$1 scheme=$2 hosts=${3:-} dir=$PX_WORK/$1 port
  port=$(px_free_port)
  mkdir -p "$dir" && chmod 777 "$dir"
  {
    echo "http_port $PX_HOST_IP:$port"
    echo "pid_filename $dir/squid.pid"
    echo "cache_log $dir/cache.log"
    echo "access_log $dir/access.log"
    echo "cache deny all"
    echo "coredump_dir $dir"
    echo "visible_hostname tirv-proxy-test"
    echo "shutdown_lifetime 0 seconds"
    [ -n "$hosts" ] && echo "hosts_file $hosts"
    case $scheme in
      basic)
        htpasswd -bc "$dir/passwd" alice 'Wonder1and' >/dev/null 2>&1
        echo "auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd"
        echo "auth_param basic realm tirv-test"
        echo "acl authed proxy_auth REQUIRED" ;;
      digest)
        echo "alice:Wonder1and" >"$dir/passwd"
        echo "auth_param digest program /usr/lib/squid/digest_file_auth $dir/passwd"
        echo "auth_param digest realm tirv-test"
        echo "acl authed proxy_auth REQUIRED" ;;
      ntlm)
        # The fake helper runs the whole three-message exchange but takes any
        # password; the access list is what refuses a user.
        echo "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth -S"
        echo "auth_param ntlm children 2"
        echo "acl authed proxy_auth alice" ;;
    esac
    echo "http_access allow authed"
    echo "http_access deny all"
  } >"$dir/squid.conf"
  chmod 644 "$dir"/*
  squid -N -f "$dir/squid.conf" >"$dir/squid.out" 2>&1 &
  px_started $!
  px_wait_port "$PX_HOST_IP" "$port" 20 || { cat "$dir/squid.out" "$dir/cache.log" 2>/dev/null; px_fail "squid ($scheme) did not start"; }
  echo "$port"
}

# SOCKS 4 and 5 without authentication; prints the port.
px_start_dante() {
  local dir=$PX_WORK/dante port
  port=$(px_free_port)
  mkdir -p "$dir"
  cat >"$dir/danted.conf" <<CONF
logoutput: $dir/danted.log
internal: $PX_HOST_IP port = $port
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
CONF
  danted -f "$dir/danted.conf" -p "$dir/danted.pid" >"$dir/danted.out" 2>&1 &
  px_started $!
  px_wait_port "$PX_HOST_IP" "$port" 10 || { cat "$dir/danted.out" "$dir/danted.log" 2>/dev/null; px_fail "danted did not start"; }
  echo "$port"
}

# SOCKS 5 with user name and password (bob / s3cret); prints the port.
px_start_microsocks() {
  local port
  port=$(px_free_port)
  microsocks -i "$PX_HOST_IP" -p "$port" -u bob -P s3cret >"$PX_WORK/microsocks.out" 2>&1 &
  px_started $!
  px_wait_port "$PX_HOST_IP" "$port" 10 || px_fail "microsocks did not start"
  echo "$port"
}

# px_settings USE AUTO IP PORT ID PW: the machine settings the viewer reads.
px_settings() {
  {
    echo "UseProxy=$1"
    echo "ProxyAuto=$2"
    echo "ProxyIP=$3"
    echo "ProxyPort=$4"
    echo "ProxyID=\"${5//\\/\\\\}\""  # backslashes escaped in a quoted value
    [ -n "$6" ] && echo "ProxyPW=$("$PX_BIN/proxy_test_tools" encipher "$6")"
  } >"$PLOVERNEST_SETTINGS"
}

# px_probe ARGS...: the probe with the viewer's command line, inside the
# namespace.
px_probe() {
  ip netns exec "$PX_NS" env PLOVERNEST_HOME="$PLOVERNEST_HOME" PLOVERNEST_SETTINGS="$PLOVERNEST_SETTINGS" \
    ${PX_PROBE_ENV:-} "$PX_BIN/tirvalescope-probe" -T proxyticket42 -serverIP 127.0.0.1 -serverPort "$PX_BROKER_PORT" "$@"
}

px_applog() { find "$PLOVERNEST_HOME" -name '*Tirvalescope.log' | head -1; }
