#!/usr/bin/env bash
# The session's report from the whole viewer against the simulated phone:
# SIGTERM mid-session ends the session normally and leaves a complete
# report; a viewer killed with SIGKILL leaves a record that the next start
# renders as "ended abnormally", with every event up to the kill.
#
#   session_report.sh BIN_DIR
set -euo pipefail
bin=$1
. "$(dirname "$0")/phone_env.sh"
phone_work report-e2e
fail() {
  echo "FAILED: $*"
  ls -l "$reports" 2>/dev/null || true
  exit 1
}

export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=300 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
mkdir -p "$PLOVERNEST_HOME" "$PLOVERNEST_CHANNEL_DIR"
reports=$PLOVERNEST_HOME/Reports

start_devicesim --fps 0

# Starts a viewer through the supporter stand-in and waits for its session;
# sets $viewer to the viewer's process.
start_viewer() {
  rm -f "$work/geometry"
  "$bin/tirvalescope-supporter" --handle 1 --ticket t --broker "127.0.0.1:$broker" --mode 6 \
    -- --view-geometry-file "$work/geometry" >"$work/supporter.out" 2>&1 </dev/null &
  supporter=$!
  pids+=($supporter)
  for _ in $(seq 200); do
    grep -q 'connected 1' "$work/geometry" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'connected 1' "$work/geometry" 2>/dev/null || fail "the viewer did not connect: $(cat "$work/supporter.out")"
  viewer=$(pgrep -P "$supporter" | head -1)
  [ -n "$viewer" ] || fail "no viewer process"
}
# Waits until the open record holds a line matching $1.
wait_record() {
  for _ in $(seq 100); do
    grep -q -- "$1" "$reports"/*.jsonl 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the record never held $1"
}
stop_supporter() {
  kill "$supporter" 2>/dev/null || true
  wait "$supporter" 2>/dev/null || true
}

hostile="<script>document.title='X'</script>"

# --- SIGTERM: the session ends the normal way and the report is complete.
start_viewer
phone "chat $hostile"
wait_record '"event":"chat"'
wait_record '"event":"device_facts"'
kill -TERM "$viewer"
for _ in $(seq 100); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.1; done
kill -0 "$viewer" 2>/dev/null && fail "the viewer did not end on SIGTERM"
stop_supporter
html=$(ls "$reports"/*.html 2>/dev/null | head -1)
[ -n "$html" ] || fail "no report after SIGTERM"
json=${html%.html}.json
grep -q '"ended_abnormally": false' "$json" || fail "the SIGTERM report is not complete"
grep -q '"technician ended"' "$json" || fail "the SIGTERM report does not say the technician ended"
grep -qF '&lt;script&gt;document.title=&#39;X&#39;&lt;/script&gt;' "$html" || fail "the chat line is not shown as text"
grep -qi '<script' "$html" && fail "the page holds a script"
[ "$(stat -c %a "$html")" = 600 ] || fail "the page is not the owner's only"
[ "$(stat -c %a "$reports")" = 700 ] || fail "the report folder is not the owner's only"
mkdir "$work/first" && mv "$reports"/* "$work/first/"

# --- SIGKILL: the next start renders the record as ended abnormally.
start_viewer
phone "chat before the kill"
wait_record 'before the kill'
kill -KILL "$viewer"
stop_supporter
killed=$(ls "$reports"/*.jsonl | head -1)
[ -e "${killed%.jsonl}.html" ] && fail "a killed viewer rendered its own report"
start_viewer
html=${killed%.jsonl}.html
[ -e "$html" ] || fail "the next start did not render the killed session's record"
grep -q 'class="abnormal">Ended abnormally' "$html" || fail "the killed session is not marked ended abnormally"
grep -q 'before the kill' "${killed%.jsonl}.json" || fail "the killed session's last chat line is missing"
kill -TERM "$viewer"
stop_supporter
echo "session report: SIGTERM and SIGKILL reports as expected"
