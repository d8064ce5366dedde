#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The set-up every test program of the viewer's windows shares: one
// temporary home for this process (settings, folders and channel endpoints
// below it), message boxes that close themselves, the off-screen platform,
// and one application object. The home is removed when the program ends.
namespace viewertest {

inline std::filesystem::path &homePath() {
  static std::filesystem::path path;
  return path;
}

class HomeCleanup : public ::testing::Environment {
public:
  void TearDown() override {
    std::error_code ec;
    if (!homePath().empty()) std::filesystem::remove_all(homePath(), ec);
  }
};
inline const ::testing::Environment *const kHomeCleanup = ::testing::AddGlobalTestEnvironment(new HomeCleanup);

// Made and named in the environment on the first call; program names the
// folder, messageBoxTimeoutMs how long a message box stays open.
inline std::filesystem::path home(const char *program, int messageBoxTimeoutMs = 200) {
  static const std::filesystem::path dir = [&] {
    namespace fs = std::filesystem;
    fs::path d = fs::temp_directory_path() / (std::string("tirv-") + program + "-" + std::to_string(::getpid()));
    fs::create_directories(d / "chan");
    setenv("PLOVERNEST_HOME", d.c_str(), 1);
    setenv("PLOVERNEST_CHANNEL_DIR", (d / "chan").c_str(), 1);
    setenv("PLOVERNEST_SETTINGS", (d / "settings.conf").c_str(), 1);
    setenv("TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS", std::to_string(messageBoxTimeoutMs).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    homePath() = d;
    return d;
  }();
  return dir;
}

// The application object, made after the home.
inline QApplication *app(const char *program, int messageBoxTimeoutMs = 200) {
  static int argc = 1;
  static std::string name = program;
  static char *argv[] = {name.data(), nullptr};
  static QApplication *a = [&] {
    home(program, messageBoxTimeoutMs);
    return new QApplication(argc, argv);
  }();
  return a;
}

}  // namespace viewertest
