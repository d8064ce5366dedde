#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/AppLog.h"

// Every test process gets its own documents base and settings file, so
// nothing touches the user's files.
class SessionTestEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // A helper process started by a test shares its parent's folders.
    if (getenv("TIRV_TEST_SHARED_HOME") != nullptr) return;
    char pattern[] = "/tmp/tirv-sess-XXXXXX";
    const char *dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    root() = dir;
    setenv("PLOVERNEST_HOME", (root() + "/home").c_str(), 1);
    setenv("PLOVERNEST_SETTINGS", (root() + "/settings.conf").c_str(), 1);
  }
  void TearDown() override {
    if (root().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
  }
  static std::string &root() {
    static std::string r;
    return r;
  }
};

inline std::string readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeWholeFile(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Collects the app-log messages written while it lives.
class AppLogCapture {
public:
  AppLogCapture() {
    setAppLogObserver([this](const std::string &m) {
      std::lock_guard<std::mutex> g(m_lock);
      m_lines.push_back(m);
    });
  }
  ~AppLogCapture() { setAppLogObserver({}); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  bool contains(const std::string &line) const {
    for (const auto &l : lines())
      if (l == line) return true;
    return false;
  }
  bool anyContains(const std::string &part) const {
    for (const auto &l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// The settings file of this process, rewritten from scratch.
inline void setSettingsText(const std::string &text) { writeWholeFile(getenv("PLOVERNEST_SETTINGS"), text); }
