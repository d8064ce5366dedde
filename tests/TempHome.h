#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A program home below the temporary folder for one test process: made and
// set as PLOVERNEST_HOME when constructed, removed with everything the run
// wrote below it when destroyed (keep one as a static so it goes at exit).
// Without the removal every run leaves its settings and logs behind, and a
// machine that runs the suite all day fills its disk.
class TempHome {
public:
  explicit TempHome(const std::string &prefix)
      : m_path(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_path);
    setenv("PLOVERNEST_HOME", m_path.c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempHome(const TempHome &) = delete;
  TempHome &operator=(const TempHome &) = delete;
  const std::filesystem::path &path() const { return m_path; }

private:
  std::filesystem::path m_path;
};
