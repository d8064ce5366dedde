#!/usr/bin/env bash
# Builds the .deb from the tree the tests run in, without building it again.
#   build_package.sh SOURCE_DIR BUILD_DIR OUT_DIR
set -euo pipefail
src=$1 build=$2 out=$3
source "$src/tests/e2e/peer_missing.sh"
for tool in help2man dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || peer_missing "$tool is not installed"
done
rm -rf "$out"
deb=$(PACKAGE_NO_BUILD=1 TIRV_BUILD_DIR="$build" PACKAGE_DIR="$out" "$src/scripts/package")
[ -s "$deb" ] || { echo "no package made"; exit 1; }
echo "built $deb"
