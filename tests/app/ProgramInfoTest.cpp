// Every program of the suite answers --help, --version and a bad option
// alike, without opening a window or a connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  // Stays -1 unless the command exits normally.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, the same as a program that printed
// nothing.
std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shell splits args into words, while the single quotes keep a program path with spaces whole.
// A program that hangs is ended after 20 seconds, and timeout's own exit status 124 then fails the
// status check.
Outcome run(const std::string &program, const std::string &args) {
  // Named by process id and removed at the end, so calls within one process must follow one
  // another.
  const fs::path dir = fs::temp_directory_path() / ("tirv-info-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // No display: the viewer must answer before it needs one.
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 '" + program + "' " + args +
                          " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "' </dev/null";
  Outcome r;
  const int rc = std::system(cmd.c_str());
  // system() returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512 and
  // is unpacked to 2 here.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  fs::remove_all(dir);
  return r;
}

// Splits the colon-separated list and skips empty pieces: "/a/x::/b/y" gives two paths.
std::vector<std::string> programs() {
  std::vector<std::string> list;
  std::stringstream s(TIRV_PROGRAMS);
  for (std::string p; std::getline(s, p, ':');)
    if (!p.empty()) list.push_back(p);
  return list;
}

TEST(ProgramInfo, EveryProgramAnswersHelpVersionAndBadOptions) {
  const std::vector<std::string> list = programs();
  // With an empty list the loop would check nothing and still pass.
  ASSERT_FALSE(list.empty());
  for (const std::string &path : list) {
    const std::string name = fs::path(path).filename().string();
    // The viewer takes the supporter program's command line as it comes and
    // rejects nothing; every other program names a bad option in one line.
    const bool rejects = name != "tirvalescope";
    // err must match in full, outStart only as a prefix, but an empty outStart demands empty
    // output.
    struct Case {
      std::string args;
      int status;
      std::string outStart, err;
    } cases[] = {
        {"--help", 0, "Usage: " + name + " ", ""},
        {"--version", 0, name + " 1.0.0\n", ""},
        {"--no-such-option", 2, "", name + ": unknown option '--no-such-option' (try --help)\n"},
    };
    for (const Case &c : cases) {
      if (c.status == 2 && !rejects) continue;
      SCOPED_TRACE(name + " " + c.args);
      const Outcome o = run(path, c.args);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.err, c.err);
      if (c.outStart.empty()) {
        EXPECT_EQ(o.out, "");
      } else {
        // rfind from position 0 can match only at the very start.
        EXPECT_EQ(o.out.rfind(c.outStart, 0), 0u) << o.out.substr(0, 200);
      }
      if (c.args == "--help") {
        EXPECT_NE(o.out.find(" --help "), std::string::npos);
        EXPECT_NE(o.out.find(" --version "), std::string::npos);
      } else if (c.args == "--version") {
        // The prefix check alone would accept extra text after the version line.
        EXPECT_EQ(o.out, c.outStart);
      }
    }
  }
}

TEST(ProgramInfo, WebServiceAnswersHelpAndVersion) {
  const std::string path = TIRV_WEB_PROGRAM;
  const Outcome version = run(path, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tirvalescope-web 1.0.0\n");
  EXPECT_EQ(version.err, "");
  const Outcome help = run(path, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find(" --help "), std::string::npos);
  EXPECT_NE(help.out.find(" --version "), std::string::npos);
  EXPECT_EQ(help.err, "");
}

}  // namespace
