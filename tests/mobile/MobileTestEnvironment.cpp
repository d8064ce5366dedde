#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The app log of these tests goes to a scratch home, removed afterwards.
namespace {

class ScratchHome : public ::testing::Environment {
public:
  void SetUp() override {
    char pattern[] = "/tmp/tirv-mobile-test-XXXXXX";
    if (mkdtemp(pattern)) {
      m_dir = pattern;
      setenv("PLOVERNEST_HOME", m_dir.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

private:
  std::string m_dir;
};

const auto *const kScratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHome);

}  // namespace
