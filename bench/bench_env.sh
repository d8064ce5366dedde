# Shared set-up of the whole-program benches, sourced by them:
#   bench_work NAME        a work folder ($work) and a list of processes
#                          ($pids) that the exit trap ends; KEEP=1 keeps the
#                          folder and says where it is
#   bench_xvfb GEOMETRY [FOLDER]
#                          an X server of the bench's own on a free display
#                          number, its log and display file in FOLDER
#                          (default $work), added to $pids; sets $display
#                          (empty when it did not start)
#   broker_port_of FILE    waits for devicesim's broker line in FILE and
#                          prints the port (exits the bench when none comes)
#   cpuTicks PID           user + system clock ticks of the process so far
#   ticks                  clock ticks per second

ticks=$(getconf CLK_TCK)
cpuTicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}

bench_work() {
  work=$(mktemp -d "/tmp/tirv-$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_xvfb() {
  local folder=${2:-$work}
  display=
  exec 3>"$folder/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >"$folder/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$folder/display" ] && break; sleep 0.1; done
  [ -s "$folder/display" ] && display=":$(head -1 "$folder/display")"
  return 0
}

broker_port_of() {
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^broker listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$1")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "devicesim did not start:" >&2; cat "$1" >&2; exit 1; }
  echo "$port"
}
