#pragma once

// Tests that need a third-party peer (a standard RFB server, the X
// utilities, a proxy, root for a second user) skip where it is missing, so
// that a developer's machine without it still runs the rest. On the CI
// machine (environment variable CI set and not empty) every peer is
// installed, and a missing one would silently drop the only independent
// check of the behaviour: there it fails the test instead.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace peertest {

inline bool underCi() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// An executable of this name in one of the PATH folders.
inline bool onPath(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace peertest

// Use as a statement in a test body or SetUp(): when `available` is false,
// the test ends here, skipped, or failed under CI. `what` names the missing
// peer (anything a gtest message takes).
#define TIRV_REQUIRE_PEER(available, what)                                        \
  if (available) {                                                                \
  } else if (::peertest::underCi())                                               \
    GTEST_FAIL() << "missing test peer on the CI machine: " << what;             \
  else                                                                            \
    GTEST_SKIP() << what
