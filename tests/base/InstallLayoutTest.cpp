#include "base/InstallLayout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class HelperLookup : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/installlayout.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
  }
  void TearDown() override { fs::remove_all(m_root); }

  void touch(const fs::path &relative) {
    fs::create_directories((m_root / relative).parent_path());
    std::ofstream(m_root / relative) << "#!/bin/sh\n";
  }
  fs::path m_root;
};

TEST_F(HelperLookup, FindsTheHelperWhereTheCallerIsInstalledOrBesideIt) {
  // An installed prefix holding the helper, a prefix whose libexec lacks
  // it, a build tree (build/bin, nothing under build/libexec) and a folder
  // that is no bin/ at all.
  touch("usr/bin/tirvalescope");
  touch("usr/libexec/tirvalescope/tirvalescope-recorder");
  touch("opt/bin/tirvalescope");
  fs::create_directories(m_root / "opt/libexec/tirvalescope");
  touch("build/bin/tirvalescope");
  touch("build/bin/tirvalescope-recorder");
  touch("tools/tirvalescope-recorder");
  // A folder named like the helper is not the helper.
  fs::create_directories(m_root / "dirs/libexec/tirvalescope/tirvalescope-recorder");
  fs::create_directories(m_root / "dirs/bin");

  struct Case {
    const char *caller;
    const char *expected;
  } cases[] = {
      {"usr/bin", "usr/libexec/tirvalescope/tirvalescope-recorder"},
      {"usr/bin/", "usr/libexec/tirvalescope/tirvalescope-recorder"},
      {"usr/./bin", "usr/libexec/tirvalescope/tirvalescope-recorder"},
      {"opt/bin", "opt/bin/tirvalescope-recorder"},
      {"build/bin", "build/bin/tirvalescope-recorder"},
      {"tools", "tools/tirvalescope-recorder"},
      {"dirs/bin", "dirs/bin/tirvalescope-recorder"},
  };
  for (const Case &c : cases) {
    const fs::path found = installlayout::helperProgram(m_root / c.caller, "tirvalescope-recorder");
    EXPECT_EQ(found.lexically_normal(), (m_root / c.expected).lexically_normal()) << "caller " << c.caller;
  }
}

}  // namespace
