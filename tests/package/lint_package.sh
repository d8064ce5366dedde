#!/usr/bin/env bash
# What the package carries, and what Debian's checkers say of it: lintian
# finds no error, the desktop entry and the AppStream metainfo validate.
#   lint_package.sh DEB_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/peer_missing.sh"
deb=$(find "$1" -maxdepth 1 -name 'tirvalescope_*.deb' | head -1)
[ -n "$deb" ] || { echo "no package in $1"; exit 1; }
for tool in lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null 2>&1 || peer_missing "$tool is not installed"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

dpkg-deb -c "$deb" | awk '{print $1, $6}' | sed 's|^\(.\)[^ ]* \./|\1 /|' >"$work/contents"
# Programs people start are on the path; the recorder, which only the
# viewer starts, is a helper under libexec. Every program has its page.
for program in tirvalescope tirvalescope-supporter tirvalescope-devicesim tirvalescope-probe tirvalescope-web \
               tirvalescope-channeldemo; do
  grep -qx -- "- /usr/bin/$program" "$work/contents" || fail "/usr/bin/$program missing"
  grep -qx -- "- /usr/share/man/man1/$program.1.gz" "$work/contents" || fail "manual page of $program missing"
done
grep -qx -- "- /usr/libexec/tirvalescope/tirvalescope-recorder" "$work/contents" || fail "the recorder is not under libexec"
grep -qx -- "- /usr/share/man/man1/tirvalescope-recorder.1.gz" "$work/contents" || fail "manual page of the recorder missing"
grep -q -- "^- /usr/share/icons/hicolor/scalable/apps/tirvalescope.svg$" "$work/contents" || fail "no scalable icon"

# The library dependencies were worked out from the binaries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libc6 libavcodec fonts-noto-cjk; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# A manual page made from --help names the program's options.
dpkg-deb -x "$deb" "$work/root"
zcat "$work/root/usr/share/man/man1/tirvalescope-channeldemo.1.gz" | grep -q -- 'version' ||
  fail "the channel demo's page does not come from its --help"

desktop=$(find "$work/root/usr/share/applications" -name '*.desktop')
metainfo=$(find "$work/root/usr/share/metainfo" -name '*.metainfo.xml')
[ -n "$desktop" ] && [ -n "$metainfo" ] || fail "desktop entry or metainfo missing"
# The metainfo names the desktop entry the package carries.
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
  fail "the metainfo launches $(grep launchable "$metainfo"), not $(basename "$desktop")"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# lintian: no errors (warnings are listed for the reader).
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -q '^E: ' "$work/lintian"; then fail "lintian reports errors"; fi

[ "$failed" -eq 0 ] || exit 1
echo ok
