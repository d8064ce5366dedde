#!/usr/bin/env bash
# The long mixed session: the real viewer on an Xvfb of its own against
# tirvalescope-devicesim for a set time, started by the supporter stand-in,
# which restores the session whenever the suite says it broke. All along:
#   - the phone scene at 60 steps a second;
#   - the recorder (the automatic recording setting);
#   - a loop of file transfers through the File page, one down and one up
#     per round, each checked with SHA-256;
#   - a chat line every CHAT_EVERY seconds (default 5);
#   - each tool page opened and refreshed in turn, one every TAB_EVERY
#     seconds (default 15);
#   - "Save Screen" every minute;
#   - the relay dropping every session ("cut") every --cut-every minutes
#     (default 10).
# The viewer runs these through its --drive file. Every SAMPLE_EVERY seconds
# (default 10) the viewer's and the recorder's resident memory, open
# descriptors, threads and CPU go into samples.csv; plot.sh draws them.
#
#   bench/soak/soak.sh [BIN_DIR] [MINUTES] [--cut-every MINUTES] [--out DIR]
#
# BIN_DIR defaults to build/bin, MINUTES to 20. Results stay in --out DIR
# (default a new /tmp/tirv-soak.XXXXXX): samples.csv, samples.png,
# transfers.csv, recordings.csv and every program's output.
#
# Checks at the end (a PASS or FAIL line each; the exit code is 1 when one
# fails):
#   - every transfer byte-exact, and at least one each way;
#   - every recording opens in ffprobe with a duration within 10 % of the
#     time it recorded (from the recorder's start and finish log lines);
#   - every "Save Screen" left a PNG;
#   - the viewer still runs until the end;
#   - the viewer's resident memory, descriptors and threads at the end
#     (median of the last three samples) within a margin of their value
#     after the warm-up (median of the three samples from WARMUP seconds on,
#     default 60): memory + max(10 %, 20 MB), descriptors + 8, threads + 4.
#     The margins leave room for a transfer or a page refresh running at the
#     moment of the sample, and for caches that fill once (fonts, the
#     decoders' buffers after the first full picture), not for growth that
#     goes on with the session's length.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
. bench/bench_env.sh

bin=build/bin
minutes=20
cut_every=10
out=
positional=()
while (($#)); do
  case $1 in
    --cut-every) cut_every=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
((${#positional[@]} > 0)) && bin=${positional[0]}
((${#positional[@]} > 1)) && minutes=${positional[1]}
bin=$(cd "$bin" && pwd)
chat_every=${CHAT_EVERY:-5}
tab_every=${TAB_EVERY:-15}
sample_every=${SAMPLE_EVERY:-10}
warmup=${WARMUP:-60}
for p in tirvalescope tirvalescope-devicesim tirvalescope-supporter tirvalescope-recorder; do
  [ -x "$bin/$p" ] || { echo "build $p first (cmake --build build --target $p)" >&2; exit 2; }
done
for t in Xvfb ffprobe sha256sum; do
  command -v "$t" >/dev/null || { echo "soak: $t is missing (scripts/bootstrap installs it)" >&2; exit 2; }
done

if [ -z "$out" ]; then out=$(mktemp -d /tmp/tirv-soak.XXXXXX); else mkdir -p "$out"; fi
out=$(cd "$out" && pwd)
echo "soak: $minutes minutes, relay cut every $cut_every minutes; results in $out"

pids=()
cleanup() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# --- the X server, the phone, the folders --------------------------------
bench_xvfb 1600x1200x24 "$out"
[ -n "$display" ] || { echo "soak: Xvfb did not start" >&2; exit 2; }
export DISPLAY=$display QT_QPA_PLATFORM=xcb

phone=$out/phone          # the phone's storage (/storage/emulated/0)
local_dir=$out/local      # the File page's local folder: downloads land here
up_src=$out/upload-src    # what is uploaded comes from here
captures=$out/captures
records=$out/records
mkdir -p "$phone/soak" "$local_dir" "$up_src" "$captures" "$records" "$out/home" "$out/chan"
export PLOVERNEST_HOME=$out/home PLOVERNEST_CHANNEL_DIR=$out/chan PLOVERNEST_SETTINGS=$out/settings.conf
export TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=2000 TIRVALESCOPE_NO_OPEN_FOLDERS=1
{
  echo "vMobileAutoRecord=1"
  echo "vMobileScreenCaptureFolder=\"$captures/\""
  echo "vMobileRecordFolder=\"$records/\""
} >"$PLOVERNEST_SETTINGS"

"$bin/tirvalescope-devicesim" --scene phone --fps 60 --broker-port 0 --broker-ticket soak-ticket \
  --command-port 0 --ft-root "$phone" --quiet --events-log "$out/events" >"$out/devicesim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'command console' "$out/devicesim.out" && break; sleep 0.1; done
broker=$(sed -n 's/^broker listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$out/devicesim.out")
suite=$(sed -n 's/^supporter service on 127.0.0.1:\([0-9]*\)$/\1/p' "$out/devicesim.out")
console=$(sed -n 's/^command console on 127.0.0.1:\([0-9]*\)$/\1/p' "$out/devicesim.out")
[ -n "$broker" ] && [ -n "$suite" ] && [ -n "$console" ] || { echo "soak: devicesim did not start:" >&2; cat "$out/devicesim.out" >&2; exit 2; }

phone_command() {
  local reply=""
  exec 5<>"/dev/tcp/127.0.0.1/$console"
  printf '%s\n' "$*" >&5
  read -r -t 5 reply <&5 || true
  exec 5<&-
  echo "$reply"
}

# --- the viewer ----------------------------------------------------------
drive=$out/drive
: >"$drive"
: >"$drive.answers"
total=$((minutes * 60))
"$bin/tirvalescope-supporter" --viewer "$bin/tirvalescope" --ticket soak-ticket --broker "127.0.0.1:$broker" \
  --suite "127.0.0.1:$suite" --mode 2 -- --drive "$drive" --quit-after "$total" \
  >"$out/supporter.out" 2>&1 </dev/null &
supporter=$!
pids+=($supporter)
viewer=
for _ in $(seq 300); do
  viewer=$(sed -n 's/^viewer started pid=\([0-9]*\) .*/\1/p' "$out/supporter.out")
  [ -n "$viewer" ] && break
  sleep 0.1
done
[ -n "$viewer" ] || { echo "soak: the viewer did not start:" >&2; cat "$out/supporter.out" >&2; exit 2; }
start=$(date +%s)
elapsed() { echo $(($(date +%s) - start)); }
drive() { printf '%s\n' "$*" >>"$drive"; }

# Waits until the driver answered the command $1 (as written) and prints
# the answer; gives up when the viewer is gone.
answer_to() {
  local cmd=$1 line
  while kill -0 "$viewer" 2>/dev/null; do
    line=$(grep -F -x -- "$cmd: done" "$drive.answers" || grep -F -- "$cmd: " "$drive.answers" | tail -1 || true)
    if [ -n "$line" ]; then echo "$line"; return 0; fi
    sleep 0.5
  done
  echo "$cmd: failed the viewer ended"
}

# --- the sampler ---------------------------------------------------------
# The recorder runs detached from the viewer; its first argument is the
# viewer's handle (its process id).
recorder_pid() { pgrep -n -f "^$bin/tirvalescope-recorder $viewer( |\$)" 2>/dev/null || true; }
proc_line() {  # rss_kb fds threads cpu_ticks of pid $1, or four empty fields
  local pid=$1
  if [ -n "$pid" ] && [ -r "/proc/$pid/status" ]; then
    local rss thr fds cpu
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    thr=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    cpu=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || true)
    # a process that is ending has no memory line any more: no sample
    # rather than fields shifted into the wrong columns
    if [ -n "$rss" ] && [ -n "$thr" ] && [ -n "$cpu" ]; then echo "$rss $fds $thr $cpu"; else echo "- - - -"; fi
  else
    echo "- - - -"
  fi
}
sampler() {
  echo "t_s,viewer_rss_kb,viewer_fds,viewer_threads,viewer_cpu_pct,recorder_rss_kb,recorder_fds,recorder_threads,recorder_cpu_pct" >"$out/samples.csv"
  local last_t last_v="" last_r="" last_rpid=""
  last_t=$(date +%s.%N)
  while kill -0 "$viewer" 2>/dev/null; do
    # to the next multiple of the interval since the start, so the
    # samples keep their spacing however long each one takes
    sleep "$(awk -v s="$start" -v n="$(date +%s.%N)" -v e="$sample_every" 'BEGIN { d = e - (n - s) % e; printf "%.2f", d < 1 ? d + e : d }')"
    local now rpid v r
    now=$(date +%s.%N)
    rpid=$(recorder_pid)
    read -r vr vf vt vc <<<"$(proc_line "$viewer")"
    read -r rr rf rt rc <<<"$(proc_line "$rpid")"
    [ "$vr" = - ] && break
    local vcpu rcpu
    vcpu=
    [ -n "$last_v" ] && vcpu=$(awk -v a="$last_v" -v b="$vc" -v s="$last_t" -v e="$now" -v hz="$ticks" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')
    if [ "$rc" = - ]; then rcpu=; rr=; rf=; rt=
    elif [ "$rpid" != "$last_rpid" ]; then rcpu=
    else rcpu=$(awk -v a="$last_r" -v b="$rc" -v s="$last_t" -v e="$now" -v hz="$ticks" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')
    fi
    echo "$(awk -v n="$now" -v s="$start" 'BEGIN { printf "%d", n - s }'),$vr,$vf,$vt,$vcpu,$rr,$rf,$rt,$rcpu" >>"$out/samples.csv"
    last_t=$now last_v=$vc last_r=$rc last_rpid=$rpid
  done
}
sampler &
sampler_pid=$!
pids+=($sampler_pid)

# --- the transfer loop ---------------------------------------------------
# One round: a new file on the phone comes down, a new local file goes up;
# each is compared with its source, then both copies go (the disk stays
# small however long the soak runs).
transfers() {
  echo "round,direction,bytes,answer,result" >"$out/transfers.csv"
  local a
  a=$(drive_and_wait "file $local_dir /storage/emulated/0/soak")
  echo "$a" >>"$out/transfer-answers.txt"
  local round=0
  while kill -0 "$viewer" 2>/dev/null && (($(elapsed) < total - 20)); do
    round=$((round + 1))
    local size=$(((RANDOM % 8 + 1) * 1000000 + RANDOM))
    head -c "$size" /dev/urandom >"$phone/soak/down-$round.bin.part"
    mv "$phone/soak/down-$round.bin.part" "$phone/soak/down-$round.bin"
    a=$(drive_and_wait "download down-$round.bin")
    check "$round" down "$size" "$a" "$phone/soak/down-$round.bin" "$local_dir/down-$round.bin"
    head -c "$size" /dev/urandom >"$up_src/up-$round.bin"
    a=$(drive_and_wait "upload $up_src/up-$round.bin")
    check "$round" up "$size" "$a" "$up_src/up-$round.bin" "$phone/soak/up-$round.bin"
    rm -f "$phone/soak/down-$round.bin" "$local_dir/down-$round.bin" "$up_src/up-$round.bin" "$phone/soak/up-$round.bin"
    sleep 2
  done
}
drive_and_wait() { drive "$1"; answer_to "$1"; }
check() {
  local round=$1 dir=$2 size=$3 answer=$4 src=$5 dst=$6 result
  if [ -f "$dst" ] && [ "$(sha256sum <"$src")" = "$(sha256sum <"$dst")" ]; then result=exact; else result=differs; fi
  echo "$round,$dir,$size,\"${answer//\"/}\",$result" >>"$out/transfers.csv"
}
transfers &
transfers_pid=$!
pids+=($transfers_pid)

# --- the rest, on a one-second tick --------------------------------------
# Each action is due at a time of its own; a slow turn of the loop delays
# an action but never skips it.
tabs=(System Process Favorite App Log)
next_tab=0 chats=0 shots=0 cuts=0
due_chat=10 due_tab=10 due_shot=30 due_cut=$((cut_every > 0 ? cut_every * 60 : total + 1))
while kill -0 "$viewer" 2>/dev/null; do
  t=$(elapsed)
  ((t >= total - 5)) && break
  if ((t >= due_chat)); then
    chats=$((chats + 1))
    drive "chat soak line $chats at $t s"
    due_chat=$((due_chat + chat_every))
  fi
  if ((t >= due_tab)); then
    drive "tab ${tabs[next_tab]}"
    next_tab=$(((next_tab + 1) % ${#tabs[@]}))
    due_tab=$((due_tab + tab_every))
  fi
  if ((t >= due_shot)); then
    shots=$((shots + 1))
    drive "command 32814"
    due_shot=$((due_shot + 60))
  fi
  if ((t >= due_cut)); then
    cuts=$((cuts + 1))
    echo "$t s: cut -> $(phone_command cut)" >>"$out/cuts.txt"
    due_cut=$((due_cut + cut_every * 60))
  fi
  sleep 0.5
done

# The viewer ends itself at the end (--quit-after); the recorder finishes
# its file when the viewer ends it.
for _ in $(seq 300); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.1; done
viewer_ran_to_end=1
if grep -q '^viewer exited' "$out/supporter.out" && (($(elapsed) < total - 10)); then viewer_ran_to_end=0; fi
wait "$supporter" 2>/dev/null || true
# the recorder writes its file's index when it ends
for _ in $(seq 100); do pgrep -f "^$bin/tirvalescope-recorder" >/dev/null || break; sleep 0.1; done
wait "$sampler_pid" "$transfers_pid" 2>/dev/null || true

# --- the checks ----------------------------------------------------------
failed=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failed=1; }

[ "$viewer_ran_to_end" = 1 ] && pass "the viewer ran for the whole $minutes minutes" || fail "the viewer ended early"

# Transfers
n_down=$(grep -c ',down,' "$out/transfers.csv" || true)
n_up=$(grep -c ',up,' "$out/transfers.csv" || true)
n_bad=$(grep -vc ',exact$' "$out/transfers.csv" || true)
n_bad=$((n_bad - 1))  # the header
if ((n_down > 0 && n_up > 0 && n_bad == 0)); then
  pass "transfers: $n_down down and $n_up up, every one byte-exact"
else
  fail "transfers: $n_down down, $n_up up, $n_bad not byte-exact (transfers.csv)"
fi

# Recordings: the recorder logs "start PATH" and "PATH finished"; its log
# line time says how long it recorded.
log_files=$(find "$out/home" -name '*.log' -type f)
echo "file,recorded_s,probed_s,result" >"$out/recordings.csv"
n_rec=0 n_rec_bad=0
for f in "$records"/*.wmv; do
  [ -e "$f" ] || continue
  n_rec=$((n_rec + 1))
  # shellcheck disable=SC2086
  recorded=$(python3 "$root/bench/soak/recorded_seconds.py" "$f" $log_files)
  probed=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$f" 2>/dev/null || true)
  result=$(awk -v r="$recorded" -v p="$probed" 'BEGIN { if (r == "" || p == "" || p == "N/A" || r <= 0) { print "unreadable"; exit }
    d = p - r; if (d < 0) d = -d; print (d <= 0.1 * r ? "ok" : "off") }')
  echo "$(basename "$f"),$recorded,$probed,$result" >>"$out/recordings.csv"
  [ "$result" = ok ] || n_rec_bad=$((n_rec_bad + 1))
done
if ((n_rec > 0 && n_rec_bad == 0)); then
  pass "recordings: $n_rec, each plays for the time it recorded (within 10 %)"
else
  fail "recordings: $n_rec, $n_rec_bad unreadable or off by more than 10 % (recordings.csv)"
fi

# Screen captures
n_png=$(find "$captures" -name '*.png' -type f | wc -l)
if ((shots > 0 && n_png >= shots)); then pass "screen captures: $shots asked, $n_png written"
else fail "screen captures: $shots asked, $n_png written"; fi

# Resources after the warm-up against the end.
python3 "$root/bench/soak/flatness.py" "$out/samples.csv" "$warmup" || failed=1

echo "chat lines sent: $chats; tab refreshes: $(grep -c '^tab ' "$drive" || true); cuts: $cuts"
echo "session restores: $(grep -c '^sent copydata 32769 result=1' "$out/supporter.out" || true)"
"$root/bench/soak/plot.sh" "$out/samples.csv" "$out/samples.png" && echo "plot: $out/samples.png"
exit "$failed"
