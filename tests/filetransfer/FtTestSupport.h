/*
 * Supplies the helpers and the fixture with which the file-transfer tests run a real client
 * against a simulated phone on this machine. SetUp builds a fresh temporary folder, points the
 * program's settings at it and starts the server; connect() then hands a test its own client,
 * started with params. The test compares the two sides by hash or by tree. Log lines gather in one
 * list behind a mutex, which logged() and logLines() read.
 */
#pragma once

#include <cryptopp/files.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "filetransfer/CnFTDServerManager.h"
#include "filetransfer/FtParams.h"
#include "base/log/AppLog.h"
#include "sim/device/DeviceServer.h"
#include "sim/ft/FtServer.h"

namespace fttest {

namespace fs = std::filesystem;

// The source pumps the whole file inside its constructor, so out is complete on the next line. The
// outer filter takes ownership of those made with new.
inline std::string sha256(const std::string &path) {
  std::string out;
  CryptoPP::SHA256 h;
  CryptoPP::FileSource(path.c_str(), true,
                       new CryptoPP::HashFilter(h, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out))));
  return out;
}

// The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
// bytes on every run.
inline void writeRandomFile(const std::string &path, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<char> data(size);
  for (auto &c : data) c = char(rng());
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// Every file below root, relative path -> SHA-256.
inline std::map<std::string, std::string> treeHashes(const std::string &root) {
  std::map<std::string, std::string> out;
  // Folders are entered as "dir", so a missing empty folder makes two trees differ as well.
  for (auto &e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? sha256(e.path().string()) : "dir";
  return out;
}

// A relay with the file-transfer server over a sandbox, and a local folder.
class FtRelayTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tirv-ft-XXXXXX";
    // mkdtemp writes the final name into tmpl, which is why it is an array and not a pointer to a
    // literal.
    m_tmp = mkdtemp(tmpl);
    sandbox = m_tmp + "/phone";
    local = m_tmp + "/pc";
    fs::create_directories(sandbox);
    fs::create_directories(local);
    setenv("PLOVERNEST_HOME", (m_tmp + "/home").c_str(), 1);
    setenv("PLOVERNEST_SETTINGS", (m_tmp + "/settings.conf").c_str(), 1);
    setenv("TIRVALESCOPE_FT_STALL_MS", "3000", 1);
    setAppLogObserver([this](const std::string &line) {
      std::lock_guard<std::mutex> g(m_logMutex);
      m_log.push_back(line);
    });
    devsim::DeviceServerConfig cfg;
    cfg.echoEvents = false;
    cfg.device.fps = 0;
    server = std::make_unique<devsim::DeviceServer>(cfg);
    devsim::FtServerConfig ftc;
    ftc.root = sandbox;
    ft = devsim::attachFtServer(*server, ftc);
    server->start();
    // Built after start(), from the port and number the server reports.
    params = makeRelayFtParams("127.0.0.1", server->relayPort(), server->serverNum());
  }
  void TearDown() override {
    // The observer holds this fixture's pointer, so it is removed before anything else goes.
    setAppLogObserver({});
    server->stop();
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing.
    fs::remove_all(m_tmp, ec);
  }
  std::unique_ptr<CnFTDServerManager> connect() {
    auto m = std::make_unique<CnFTDServerManager>();
    m->setUseComplete(true);
    m->setConnectAttempts(3, 100);
    // EXPECT does not stop the test: the caller gets the manager even when start failed.
    EXPECT_EQ(m->start(params), CnFTDServerManager::StartResult::Ok);
    return m;
  }
  std::string dev(const std::string &rel = "") {
    return rel.empty() ? std::string(kMount) : std::string(kMount) + "/" + rel;
  }
  bool logged(const std::string &part) {
    std::lock_guard<std::mutex> g(m_logMutex);
    for (auto &l : m_log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> g(m_logMutex);
    return m_log;
  }

  static constexpr const char *kMount = "/storage/emulated/0";
  std::string sandbox, local, params;
  std::unique_ptr<devsim::DeviceServer> server;
  devsim::FtServer *ft = nullptr;

private:
  std::string m_tmp;
  std::mutex m_logMutex;
  std::vector<std::string> m_log;
};

}  // namespace fttest
