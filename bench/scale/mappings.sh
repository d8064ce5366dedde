#!/usr/bin/env bash
# Where a viewer's resident memory is: one viewer per build tree named, all
# at once, each against its own tirvalescope-devicesim (the animated phone),
# on one Xvfb display; after the warm-up, each viewer's /proc/<pid>/smaps is
# summed by kind of mapping and printed side by side, in MB of Rss:
#   heap        the C library's main heap and its other heaps and large blocks
#               (anonymous memory), the frame buffers among them
#   shm         shared memory (the window's picture shared with the X server)
#   Qt          the Qt libraries and plugins
#   program     the viewer's own file
#   fonts       font files and fontconfig's caches
#   libraries   every other shared library
# and the largest mappings of each build.
#
#   bench/scale/mappings.sh [build...]     (default: build)
#
# Environment: SECONDS_MEASURED (default 20, the warm-up before the reading),
# FPS (default 15), ROUNDS (default 3; the median of the rounds is printed),
# TOP (largest mappings listed, default 12), KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

builds=("$@")
((${#builds[@]})) || builds=(build)
secs=${SECONDS_MEASURED:-20}
fps=${FPS:-15}
rounds=${ROUNDS:-3}
top=${TOP:-12}
for b in "${builds[@]}"; do
  for p in tirvalescope tirvalescope-devicesim; do
    [ -x "$b/bin/$p" ] || { echo "no $b/bin/$p" >&2; exit 1; }
  done
done

. bench/bench_env.sh
bench_work mappings
bench_xvfb 2560x1600x24

# smaps -> "kind rss_kb name" per mapping
classify() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]"; if (NF > 6) for (i = 7; i <= NF; ++i) name = name " " $i; next }
    /^Rss:/ {
      n = name; k = "libraries"
      if (n == "[heap]" || n == "[anon]" || n == "[stack]") k = "heap"
      else if (n ~ /^\/memfd:|^\/SYSV|\(deleted\)$|^\/dev\/shm/) k = "shm"
      else if (n ~ /libQt6|\/qt6\/plugins\//) k = "Qt"
      else if (n ~ /\/tirvalescope$/) k = "program"
      else if (n ~ /\.(ttf|ttc|otf|pcf|pcf\.gz)$|fontconfig/) k = "fonts"
      else if (n ~ /^\[/) k = "heap"
      sub(/.*\//, "", n)
      print k, $2, n
    }' "$1"
}

for ((r = 0; r < rounds; ++r)); do
  sims=() viewers=()
  for ((i = 0; i < ${#builds[@]}; ++i)); do
    dir=$work/r$r/$i
    mkdir -p "$dir/chan"
    "${builds[$i]}/bin/tirvalescope-devicesim" --scene phone --fps "$fps" --broker-port 0 --quiet >"$dir/devicesim.out" 2>&1 &
    sims+=($!) pids+=($!)
  done
  for ((i = 0; i < ${#builds[@]}; ++i)); do
    dir=$work/r$r/$i
    port=$(broker_port_of "$dir/devicesim.out")
    DISPLAY=$display QT_QPA_PLATFORM=xcb PLOVERNEST_HOME=$dir PLOVERNEST_CHANNEL_DIR=$dir/chan \
      PLOVERNEST_SETTINGS=$dir/settings.conf TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS=500 TIRVALESCOPE_NO_OPEN_FOLDERS=1 \
      "${builds[$i]}/bin/tirvalescope" -T bench -serverIP 127.0.0.1 -serverPort "$port" \
      --quit-after $((secs + 5)) >"$dir/viewer.out" 2>&1 &
    viewers+=($!) pids+=($!)
  done
  sleep "$secs"
  for ((i = 0; i < ${#builds[@]}; ++i)); do
    classify "/proc/${viewers[$i]}/smaps" >"$work/r$r/$i/kinds" || : >"$work/r$r/$i/kinds"
  done
  for v in "${viewers[@]}"; do wait "$v" 2>/dev/null || true; done
  for s in "${sims[@]}"; do kill "$s" 2>/dev/null || true; wait "$s" 2>/dev/null || true; done
done

# the median over the rounds of a kind's MB for build i ("total": all kinds)
median() {
  local i=$1 key=$2
  for ((r = 0; r < rounds; ++r)); do
    awk -v k="$key" '($1 == k || k == "total") { s += $2 } END { printf "%.1f\n", s / 1024 }' "$work/r$r/$i/kinds"
  done | sort -n | awk '{ v[n++] = $1 } END { print (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2 }'
}

printf '%-28s' "MB (Rss, median of $rounds)"
for b in "${builds[@]}"; do printf ' %14s' "$(basename "$(cd "$b" && pwd)")"; done
echo
for kind in heap shm Qt program fonts libraries total; do
  printf '%-28s' "$kind"
  for ((i = 0; i < ${#builds[@]}; ++i)); do printf ' %14s' "$(median "$i" "$kind")"; done
  echo
done
for ((i = 0; i < ${#builds[@]}; ++i)); do
  echo
  echo "largest mappings of ${builds[$i]} (round 1, MB):"
  awk '{ n = $0; sub(/^[^ ]+ [^ ]+ /, "", n); s[n] += $2 } END { for (n in s) printf "  %-40s %6.1f\n", n, s[n] / 1024 }' "$work/r0/$i/kinds" | sort -k2 -nr | head -"$top"
done
