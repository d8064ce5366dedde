#!/usr/bin/env bash
# What a whole session leaves in its report: the viewer, driven through its
# --drive file against the simulated phone, chats both ways, downloads and
# uploads a file, saves a capture, asks for a stop the phone refuses, loses
# its relay once and is restored, and keeps a note. The report's JSON must
# hold each of them with the right result, and each completed transfer with
# the SHA-256 of its file; an upload whose connection breaks before the
# phone confirmed it is a Failure with no digest. The health samples of the
# plot are there too.
#
#   session_report_contents.sh BIN_DIR
set -euo pipefail
bin=$1
. "$(dirname "$0")/phone_env.sh"
phone_work report-contents
fail() {
  echo "FAILED: $*"
  echo "--- driver answers"; cat "$drive.answers" 2>/dev/null || true
  echo "--- supporter stand-in"; tail -n 20 "$work/supporter.out" 2>/dev/null || true
  echo "--- last phone events"; tail -n 20 "$work/events" 2>/dev/null || true
  exit 1
}

export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export QT_QPA_PLATFORM=offscreen TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=300 TIRVALESCOPE_NO_OPEN_FOLDERS=1 LC_ALL=C.UTF-8
export TIRVALESCOPE_RECOVERY_TIMEOUT_MS=30000
phone_dir=$work/phone local_dir=$work/local src=$work/src captures=$work/captures
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR" "$phone_dir/e2e" "$local_dir" "$src" "$captures"
echo "vMobileScreenCaptureFolder=\"$captures/\"" >"$PLOVERNEST_SETTINGS"
reports=$PLOVERNEST_HOME/Reports

start_devicesim --broker-ticket report-ticket --fps 5 --ft-root "$phone_dir"
[ -n "$suite" ] || fail "devicesim runs no supporter service"

drive=$work/drive
: >"$drive"
: >"$drive.answers"
"$bin/tirvalescope-supporter" --viewer "$bin/tirvalescope" --ticket report-ticket --broker "127.0.0.1:$broker" \
  --suite "127.0.0.1:$suite" --mode 6 -- --drive "$drive" >"$work/supporter.out" 2>&1 </dev/null &
supporter=$!
pids+=($supporter)

# Waits (up to $2 seconds) until file $1 holds a line matching $3.
wait_for() {
  for _ in $(seq $(($2 * 10))); do
    grep -q -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Runs a driver command and prints its answer once it came.
drive() {
  printf '%s\n' "$1" >>"$drive"
  wait_for "$drive.answers" 60 "^$1: " || fail "no answer to: $1"
  grep -F -- "$1: " "$drive.answers" | tail -1
}
drive_ok() {
  local a
  a=$(drive "$1")
  [[ $a == *": done"* ]] || fail "$a"
}

wait_for "$work/events" 60 'session 1 established' || fail "the viewer did not connect"
viewer=$(sed -n 's/^viewer started pid=\([0-9]*\) .*/\1/p' "$work/supporter.out")
[ -n "$viewer" ] || fail "no viewer process"
record() { ls "$reports"/*.jsonl 2>/dev/null | head -1; }
wait_for "$(record)" 30 '"event":"device_facts"' || fail "the record never held the device facts"

# chat both ways
drive_ok "chat hello from the technician"
phone "chat hello from the customer" >/dev/null
wait_for "$(record)" 30 'hello from the customer' || fail "the customer's chat line is not in the record"

# a download and an upload through the File page
head -c 300000 /dev/urandom >"$phone_dir/e2e/down.bin"
head -c 200000 /dev/urandom >"$src/up.bin"
drive_ok "file $local_dir /storage/emulated/0/e2e"
drive "download down.bin" | grep -q ': done' || fail "the download did not complete"
drive "upload $src/up.bin" | grep -q ': done' || fail "the upload did not complete"
cmp -s "$phone_dir/e2e/down.bin" "$local_dir/down.bin" || fail "the downloaded file differs"
cmp -s "$src/up.bin" "$phone_dir/e2e/up.bin" || fail "the uploaded file differs"

# a capture, and a stop of an application the phone does not have
drive_ok "command 32814"
drive_ok "stopapp com.example.notinstalled"
wait_for "$(record)" 30 '"event":"tool_result"' || fail "the refused stop is not in the record"

# the relay drops the session; the suite restores it with a new ticket
phone cut >/dev/null
wait_for "$work/events" 30 'session 1 broke under the viewer' || fail "the device did not see the session break"
wait_for "$work/events" 60 'session 2 established' || fail "the session was not restored"
wait_for "$(record)" 30 '"event":"restore"' || fail "the restore is not in the record"

# an upload whose connection breaks before the phone has it whole
head -c 2000000 /dev/urandom >"$src/broken.bin"
drive_ok "file $local_dir /storage/emulated/0/e2e"
phone "ft killafter 100000" >/dev/null
drive "upload $src/broken.bin" >/dev/null
phone "ft killafter 0" >/dev/null
wait_for "$(record)" 30 'broken.bin' || fail "the broken upload is not in the record"

drive_ok "note checked the <b>settings</b>"
# ten seconds of the session make at least one health sample
wait_for "$(record)" 30 '"event":"health_sample"' || fail "no health sample in the record"

kill -TERM "$viewer"
for _ in $(seq 100); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.1; done
kill -0 "$viewer" 2>/dev/null && fail "the viewer did not end on SIGTERM"
json=$(ls "$reports"/*.json 2>/dev/null | head -1)
[ -n "$json" ] || fail "no report JSON"
html=${json%.json}.html

check() {
  local what=$1 filter=$2
  [ "$(jq -r "$filter" "$json")" = true ] || fail "$what: $(jq -c "$filter" "$json" 2>&1 | head -c 300)"
}
down_sha=$(sha256sum <"$local_dir/down.bin" | cut -d' ' -f1)
up_sha=$(sha256sum <"$src/up.bin" | cut -d' ' -f1)
check "the session ended normally" '.ended_abnormally == false'
check "the technician's chat line" '[.chat[] | select(.from == "technician" and .text == "hello from the technician")] | length == 1'
check "the customer's chat line" '[.chat[] | select(.from == "customer" and .text == "hello from the customer")] | length == 1'
check "the download with its SHA-256" "[.transfers[] | select(.direction == \"download\" and .result == \"Completed\" and .sha256 == \"$down_sha\" and .size == 300000)] | length == 1"
check "the upload with its SHA-256" "[.transfers[] | select(.direction == \"upload\" and .result == \"Completed\" and .sha256 == \"$up_sha\" and (.device_path | endswith(\"/up.bin\")))] | length == 1"
check "the broken upload as Failure without a digest" '[.transfers[] | select((.local_path | endswith("/broken.bin")))] | (length == 1 and .[0].result == "Failure" and (.[0] | has("sha256") | not))'
check "the capture with its thumbnail" '(.captures | length == 1) and (.captures[0].path | startswith("'"$captures"'/")) and (.captures[0].thumbnail_png | length > 100)'
check "the capture's notice" '[.notices[] | select(.text == "The agent captured screen.")] | length == 1'
check "the refused stop" '[.actions[] | select(.kind == "tool_result" and .name == "Stop application" and .result == "refused")] | length == 1'
check "the save-screen command" '[.actions[] | select(.kind == "menu_command" and .command == 32814)] | length == 1'
check "one recovery and one restore" '(.recoveries | length == 1) and (.restores | length == 1)'
check "the note" '.note == "checked the <b>settings</b>"'
check "health samples with their figures" '(.health | length >= 1) and (.health[0] | has("fps") and has("bytes_in_per_s") and has("bytes_out_per_s") and has("round_trip_ms") and has("relay_rtt_ms") and has("encodings"))'
grep -qF 'checked the &lt;b&gt;settings&lt;/b&gt;' "$html" || fail "the note is not shown as text"
grep -q 'class="plot"' "$html" || fail "the page has no health plot"
grep -qF '<td>The agent captured screen.</td>' "$html" || fail "the page does not list the capture's notice"
grep -q 'class="thumb" style="background-image:url(data:image/png;base64,' "$html" || fail "the page shows no thumbnail"
grep -qiE '<(script|img|svg)' "$html" && fail "the page holds a loading element"
stop_supporter() { kill "$supporter" 2>/dev/null || true; wait "$supporter" 2>/dev/null || true; }
stop_supporter
echo "session report contents: as expected"
