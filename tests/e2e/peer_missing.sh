# Sourced by the whole-program scripts that need a third-party peer (an X
# server and its tools, proxies, root for a network namespace).
#
# peer_missing REASON: ends the script because a peer is missing. Elsewhere
# that is a skip (exit 77, which ctest reports as skipped); on the CI machine
# (CI set and not empty) every peer is installed, so it is a failure (exit 1)
# rather than a silent loss of the check.
peer_missing() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED: $* (CI is set: every test peer must be present)"
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
