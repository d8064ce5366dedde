#!/usr/bin/env bash
# Peers that die under a running session, against the whole viewer
# (offscreen) with the simulated phone, its broker and suite service, the
# supporter stand-in and the suite's web service:
#   - the relay stops reading an upload and the session breaks: the upload
#     ends as a failure with the break, and a download after the restore
#     starts at once and comes whole;
#   - the relay dies (every session and file-transfer connection at once)
#     during a download, an upload, a recording and a tool-page refresh;
#     each time the stand-in restores the session, the half-moved file is
#     never reported Completed, and the same action afterwards works (the
#     file comes whole, byte for byte; the recording ends as a playable
#     file; the page is asked again and answered);
#   - the web service dies while screenshots are uploaded: the uploads are
#     logged as failed, the session goes on, and they succeed again once the
#     service is back;
#   - the supporter program dies: the viewer goes on with its session, and
#     a later break it can no longer be restored from ends in "Failed to
#     recover the session.".
# The broker down at restore time is covered by the window's own tests.
#
#   dying_peers.sh BIN_DIR      (DP_KEEP=DIR: a failure leaves a copy of the
#                                work folder there)
set -euo pipefail
bin=$1
. "$(dirname "$0")/phone_env.sh"
phone_work dying-peers
# On standard error: fail may run inside a command substitution.
fail() {
  {
    echo "FAILED: $*"
    echo "--- driver answers"; cat "$drive.answers" 2>/dev/null || true
    echo "--- supporter stand-in"; tail -n 30 "$work/supporter.out" 2>/dev/null || true
    echo "--- viewer log"; tail -n 40 "$(viewer_log)" 2>/dev/null || true
    echo "--- last phone events"; tail -n 30 "$work/events" 2>/dev/null || true
  } >&2
  [ -n "${DP_KEEP:-}" ] && cp -r "$work" "$DP_KEEP"
  exit 1
}
for t in ffprobe sha256sum; do command -v "$t" >/dev/null || fail "$t is missing (scripts/bootstrap installs it)"; done

phone_dir=$work/phone local_dir=$work/local records=$work/records captures=$work/captures
mkdir -p "$phone_dir/dp" "$local_dir" "$records" "$captures" "$work/home" "$work/chan"
export PLOVERNEST_HOME=$work/home PLOVERNEST_CHANNEL_DIR=$work/chan PLOVERNEST_SETTINGS=$work/settings.conf
export QT_QPA_PLATFORM=offscreen TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1
# Long enough for every restore here, short enough for the last case.
export TIRVALESCOPE_RECOVERY_TIMEOUT_MS=10000
# A transfer that waits on a peer gives up only after ten minutes, far past
# every wait here: a transfer the session's break leaves waiting shows.
export TIRVALESCOPE_FT_STALL_MS=600000
{
  echo "vMobileScreenCaptureFolder=\"$captures/\""
  echo "vMobileRecordFolder=\"$records/\""
} >"$PLOVERNEST_SETTINGS"
viewer_log() { find "$PLOVERNEST_HOME" -name '*Tirvalescope.log' 2>/dev/null | head -1; }

start_devicesim --broker-ticket dp-ticket --fps 5 --ft-root "$phone_dir"
[ -n "$suite" ] || fail "devicesim runs no supporter service"
phone_ok() {
  local reply
  reply=$(phone "$@")
  [ "$reply" = ok ] || fail "phone command $* answered: $reply"
}
# The relay dies: the sessions and the file-transfer connections with it.
relay_dies() { phone_ok cut; phone_ok ft drop; }

# The suite's web service, on a port it keeps when started again.
web_port=
start_web() {
  local args=(--port-file "$work/web.port")
  [ -n "$web_port" ] && args=(--port "$web_port")
  rm -f "$work/web.port"
  "$bin/tirvalescope-web" "${args[@]}" --dump "$work/web.json" >>"$work/web.out" 2>&1 &
  web_pid=$!
  pids+=($web_pid)
  if [ -z "$web_port" ]; then
    for _ in $(seq 100); do [ -s "$work/web.port" ] && break; sleep 0.05; done
    web_port=$(cat "$work/web.port")
  fi
  for _ in $(seq 100); do (exec 6<>"/dev/tcp/127.0.0.1/$web_port") 2>/dev/null && return 0; sleep 0.05; done
  fail "the web service did not start: $(cat "$work/web.out")"
}
uploads_seen() { grep -o '"path": *"/upload[^"]*"' "$work/web.json" 2>/dev/null | wc -l; }

# The viewer, through the stand-in; its standard input comes from a pipe.
drive=$work/drive
: >"$drive"
: >"$drive.answers"
mkfifo "$work/supporter.in"
"$bin/tirvalescope-supporter" --viewer "$bin/tirvalescope" --ticket dp-ticket --broker "127.0.0.1:$broker" \
  --suite "127.0.0.1:$suite" --mode 6 -- --drive "$drive" <"$work/supporter.in" >"$work/supporter.out" 2>&1 &
supporter=$!
pids+=($supporter)
exec 7>"$work/supporter.in"
wait_for() {  # FILE SECONDS PATTERN
  for _ in $(seq $(($2 * 10))); do
    grep -q -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_for "$work/events" 60 'session 1 established' || fail "the viewer did not connect"
viewer=$(sed -n 's/^viewer started pid=\([0-9]*\) .*/\1/p' "$work/supporter.out")
[ -n "$viewer" ] || fail "no viewer process"

session=1
# After a break: the stand-in restores, the device sees the next session,
# the viewer reports it connected.
restored() {
  wait_for "$work/events" 30 "session $session broke under the viewer" || fail "$1: the device saw no break"
  session=$((session + 1))
  wait_for "$work/events" 60 "session $session established" || fail "$1: the session was not restored"
  for _ in $(seq 300); do
    [ "$(grep -c '^recv .* 1133 ' "$work/supporter.out" || true)" -ge "$session" ] && return 0
    sleep 0.1
  done
  fail "$1: the viewer did not report the restored connection"
}
drive() { printf '%s\n' "$*" >>"$drive"; }
answer_to() {  # the driver's answer to the command $1, waited for
  local line
  for _ in $(seq 1200); do
    line=$(grep -F -- "$1: " "$drive.answers" | tail -1 || true)
    [ -n "$line" ] && { echo "${line#"$1: "}"; return 0; }
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended while $1 ran"
    sleep 0.1
  done
  fail "no answer to $1"
}
# Runs the command $1 again (the driver answers each line once).
answer_again() {
  local before
  before=$(grep -c -F -- "$1: " "$drive.answers" || true)
  drive "$1"
  for _ in $(seq 1200); do
    [ "$(grep -c -F -- "$1: " "$drive.answers" || true)" -gt "$before" ] && { answer_to "$1"; return 0; }
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended while $1 ran"
    sleep 0.1
  done
  fail "no answer to $1 (again)"
}
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
grows_past() {  # FILE BYTES: waits until FILE holds more than BYTES
  for _ in $(seq 300); do [ "$(size_of "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  return 1
}
same() { [ -f "$2" ] && [ "$(sha256sum <"$1")" = "$(sha256sum <"$2")" ]; }
# The session's record of the transfers of one device path, one result a
# line ("Failure", or "Completed <sha256>"), in order.
recorded() {
  cat "$PLOVERNEST_HOME"/Reports/*.jsonl 2>/dev/null | grep '"event":"transfer"' | grep -F "\"device_path\":\"$1\"" |
    sed -n 's/.*"result":"\([A-Za-z]*\)"\(,"sha256":"\([0-9a-f]*\)"\)\{0,1\}.*/\1 \3/p' | sed 's/ $//'
}
# The queue's status text can lag behind the page by a moment: the record
# and the file's bytes are what count.
expect_record() {  # DEVICE_PATH SOURCE WHAT
  local want got
  want=$(printf 'Failure\nCompleted %s' "$(sha256sum <"$2" | cut -d' ' -f1)")
  for _ in $(seq 50); do
    got=$(recorded "$1")
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  fail "$3: the session recorded '$got', expected a failure, then the whole file"
}

a=$(answer_again "file $local_dir /storage/emulated/0/dp")
case $a in done*) ;; *) fail "the File page did not open: $a" ;; esac
# The technician resumes a file that is there in part.
[ "$(answer_again "clash resume")" = done ] || fail "clash resume not taken"

# --- the relay dies during a download ------------------------------------
head -c 6000000 /dev/urandom >"$phone_dir/dp/down.bin"
phone_ok ft slowsend 1500000
drive "download down.bin"
grows_past "$local_dir/down.bin" 1000000 || fail "download: nothing arrived"
relay_dies
a=$(answer_to "download down.bin")
case $a in *Completed*) fail "download: a broken download reported as: $a" ;; esac
same "$phone_dir/dp/down.bin" "$local_dir/down.bin" && fail "download: the file came whole before the relay died"
restored download
phone_ok ft slowsend 0
a=$(answer_again "download down.bin")
case $a in done*Failure*|failed*) fail "download after the restore: $a" ;; esac
same "$phone_dir/dp/down.bin" "$local_dir/down.bin" || fail "download after the restore: not byte-exact"
expect_record /storage/emulated/0/dp/down.bin "$phone_dir/dp/down.bin" download
echo "[$SECONDS s] download: recorded as failed when the relay died, whole after the restore"

# --- the relay dies during an upload ---------------------------------------
head -c 6000000 /dev/urandom >"$work/up.bin"
phone_ok ft slowread 1500000
drive "upload $work/up.bin"
grows_past "$phone_dir/dp/up.bin" 1000000 || fail "upload: nothing arrived"
relay_dies
a=$(answer_to "upload $work/up.bin")
case $a in *Completed*) fail "upload: a broken upload reported as: $a" ;; esac
restored upload
phone_ok ft slowread 0
a=$(answer_again "upload $work/up.bin")
case $a in done*Failure*|failed*) fail "upload after the restore: $a" ;; esac
same "$work/up.bin" "$phone_dir/dp/up.bin" || fail "upload after the restore: not byte-exact"
expect_record /storage/emulated/0/dp/up.bin "$work/up.bin" upload
echo "[$SECONDS s] upload: recorded as failed when the relay died, whole after the restore"

# --- the relay stops reading during an upload, then the session breaks ------
# Only the session breaks; the upload's connection stays open and unread,
# as through a half-dead relay. The break ends the upload, so the transfer
# after the restore starts at once.
head -c 8000000 /dev/urandom >"$work/held.bin"
head -c 3000000 /dev/urandom >"$phone_dir/dp/after.bin"
phone_ok ft stopread 1000000
drive "upload $work/held.bin"
grows_past "$phone_dir/dp/held.bin" 500000 || fail "held upload: nothing arrived"
phone_ok cut
a=$(answer_to "upload $work/held.bin")
case $a in done*Failure*) ;; *) fail "held upload: ended as: $a" ;; esac
restored "held upload"
phone_ok ft stopread 0
a=$(answer_again "download after.bin")
case $a in done*Failure*|failed*) fail "download after the held upload: $a" ;; esac
same "$phone_dir/dp/after.bin" "$local_dir/after.bin" || fail "download after the held upload: not byte-exact"
[ "$(recorded /storage/emulated/0/dp/held.bin)" = Failure ] ||
  fail "held upload: the session recorded '$(recorded /storage/emulated/0/dp/held.bin)', expected a failure"
[ "$(recorded /storage/emulated/0/dp/after.bin)" = "Completed $(sha256sum <"$phone_dir/dp/after.bin" | cut -d' ' -f1)" ] ||
  fail "download after the held upload: the session recorded '$(recorded /storage/emulated/0/dp/after.bin)'"
echo "[$SECONDS s] held upload: ended by the break as a failure, the next download whole after the restore"

# --- the relay dies during a recording -------------------------------------
a=$(answer_again "command 32815")
[ "$a" = done ] || fail "Recording Start: $a"
for _ in $(seq 300); do rec=$(ls "$records"/*.wmv 2>/dev/null | head -1 || true); [ -n "$rec" ] && break; sleep 0.1; done
[ -n "$rec" ] || fail "recording: no file"
grows_past "$rec" 20000 || fail "recording: the file does not grow"
relay_dies
restored recording
sleep 1
a=$(answer_again "command 32820")
[ "$a" = done ] || fail "Recording Stop: $a"
duration=
for _ in $(seq 100); do
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$rec" 2>/dev/null || true)
  [ -n "$duration" ] && [ "$duration" != N/A ] && break
  sleep 0.1
done
awk -v d="$duration" 'BEGIN { exit !(d + 0 > 1) }' || fail "recording: not a finished file after the stop (duration '$duration')"
echo "[$SECONDS s] recording: went on through the restore, $duration s when stopped"

# --- the relay dies during a tool-page refresh ------------------------------
m=$(mark)
drive "tab System"
relay_dies
restored "tool page"
m=$(mark)
a=$(answer_again "tab System")
[ "$a" = done ] || fail "tab System after the restore: $a"
wait_event "session $session: .*system" "$m" || wait_event "session $session: " "$m" ||
  fail "tool page: the restored session was not asked"
echo "[$SECONDS s] tool page: asked again in session $session"

# --- the web service dies during screenshot uploads --------------------------
start_web
printf 'upload serverUrl=http://127.0.0.1:%s/upload uploadInterval=1 sptid=dp reportnum=7 accesscode=0 starttime=now\n' \
  "$web_port" >&7
for _ in $(seq 150); do [ "$(uploads_seen)" -ge 2 ] && break; sleep 0.1; done
[ "$(uploads_seen)" -ge 2 ] || fail "uploads: the web service got no screenshots"
kill -KILL "$web_pid"
wait "$web_pid" 2>/dev/null || true
wait_for "$(viewer_log)" 30 'ScreenShotUploadThread Upload Fail' || fail "uploads: no failure logged with the service gone"
kill -0 "$viewer" || fail "uploads: the viewer ended"
rm -f "$work/web.json"
start_web
for _ in $(seq 150); do [ "$(uploads_seen)" -ge 1 ] && break; sleep 0.1; done
[ "$(uploads_seen)" -ge 1 ] || fail "uploads: none after the service came back"
echo "[$SECONDS s] uploads: failed while the service was gone, posted again once it was back"

# --- the supporter program dies ---------------------------------------------
exec 7>&-
kill -KILL "$supporter"
wait "$supporter" 2>/dev/null || true
sleep 1
kill -0 "$viewer" 2>/dev/null || fail "supporter gone: the viewer ended with it"
a=$(answer_again "command 32814")
[ "$a" = done ] || fail "supporter gone: Save Screen $a"
for _ in $(seq 100); do ls "$captures"/img_2*.png >/dev/null 2>&1 && break; sleep 0.1; done
ls "$captures"/img_2*.png >/dev/null 2>&1 || fail "supporter gone: Save Screen wrote nothing"
# Nobody is left to restore a break: the viewer gives up after its time-out.
phone_ok cut
for _ in $(seq 400); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.1; done
kill -0 "$viewer" 2>/dev/null && fail "supporter gone: the viewer waits for a restore forever"
grep -q 'Failed to recover the session.' "$work/supporter.out" || fail "supporter gone: no 'Failed to recover the session.'"
echo "[$SECONDS s] supporter gone: the session went on; the next break ended it with 'Failed to recover the session.'"
echo ok
