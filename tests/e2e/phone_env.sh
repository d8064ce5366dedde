# The set-up the whole-program tests against the simulated phone share.
# Source it, then:
#   phone_work NAME        a work folder ($work) removed at exit, with every
#                          process listed in $pids stopped first
#   start_devicesim ARGS   the phone, its broker and command console (sets
#                          $broker, $console and, when it runs one, $suite);
#                          --events-log "$work/events" is added
#   phone COMMAND          a command for the phone; prints its answer
#   mark / since MARK / wait_event PATTERN [MARK]   the phone's event log
# Each script defines its own fail().

phone_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

phone_work() {
  work=$(mktemp -d "/tmp/tirv-$1.XXXXXX")
  pids=()
  trap phone_cleanup EXIT
}

start_devicesim() {
  "$bin/tirvalescope-devicesim" --broker-port 0 --command-port 0 --quiet --events-log "$work/events" "$@" \
    >"$work/sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q 'command console' "$work/sim.out" && break; sleep 0.1; done
  broker=$(sed -n 's/^broker listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
  console=$(sed -n 's/^command console on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
  suite=$(sed -n 's/^supporter service on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
  [ -n "$broker" ] && [ -n "$console" ] || fail "devicesim did not start: $(cat "$work/sim.out")"
}

phone() {
  exec 5<>"/dev/tcp/127.0.0.1/$console"
  printf '%s\n' "$*" >&5
  local reply=""
  read -r -t 5 reply <&5 || true
  exec 5<&-
  echo "$reply"
}

# Waits until the phone logged a line matching $1 after line $2.
wait_event() {
  local pattern=$1 from=${2:-0}
  for _ in $(seq 100); do
    tail -n +"$((from + 1))" "$work/events" | grep -q -- "$pattern" && return 0
    sleep 0.05
  done
  return 1
}
mark() { wc -l <"$work/events"; }
# The phone's lines after a mark, without the time stamps.
since() { tail -n +"$(($1 + 1))" "$work/events" | sed 's/^t=[0-9.]* //'; }
