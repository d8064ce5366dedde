#pragma once

// What the tool page tests share: an offscreen application, a command
// writer that records what the pages send, reports delivered from another
// thread the way the core delivers them, and the app-log lines.
#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/Streams.h"
#include "base/TextCodec.h"
#include "core/mobile/MobileCommandWriter.h"
#include "core/mobile/MobilePauseControl.h"
#include "base/log/AppLog.h"
#include "tests/TempHome.h"
#include "tests/controller/QtPump.h"
#include "tools/common/ToolCommands.h"

inline QApplication *toolTestApp() {
  static int argc = 1;
  static char name[] = "tool_pages_test";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // the app log goes below a temporary folder of this run
    static TempHome home("tirv-tool-pages");
    setAppLogEnabled(true);
    return new QApplication(argc, argv);
  }();
  return app;
}

// One device command as written to channel 1.
struct SentCommand {
  uint8_t subtype = 0;
  std::vector<uint8_t> payload;

  uint32_t u32(size_t offset) const {
    if (offset + 4 > payload.size()) return 0xFFFFFFFF;
    return (uint32_t(payload[offset]) << 24) | (uint32_t(payload[offset + 1]) << 16) |
           (uint32_t(payload[offset + 2]) << 8) | payload[offset + 3];
  }
  uint16_t u16(size_t offset) const {
    if (offset + 2 > payload.size()) return 0xFFFF;
    return static_cast<uint16_t>((payload[offset] << 8) | payload[offset + 1]);
  }
  std::string text() const { return textcodec::utf16leToUtf8(payload.data(), payload.size()); }
};

// A command writer over memory; `connected` decides whether the pages see
// a session at all.
class RecordingCommands {
public:
  RecordingCommands() : m_gate(&m_sink), m_writer(m_gate, m_pause) {}

  bool connected = true;

  ToolCommandSource source() {
    return [this]() -> MobileCommandWriter * { return connected ? &m_writer : nullptr; };
  }
  ToolPageContext context(std::function<bool(const std::string &)> confirm = {}, bool usb = false) {
    ToolPageContext c;
    c.commands = source();
    c.useUSBfileTransfer = [usb] { return usb; };
    c.confirm = confirm ? confirm : [](const std::string &) { return true; };
    return c;
  }

  // Every command written since the last call.
  std::vector<SentCommand> take() {
    std::vector<SentCommand> out;
    const auto &b = m_sink.bytes;
    size_t i = 0;
    while (i + 8 <= b.size()) {
      SentCommand c;
      c.subtype = b[i + 1];
      uint32_t len = (uint32_t(b[i + 4]) << 24) | (uint32_t(b[i + 5]) << 16) | (uint32_t(b[i + 6]) << 8) | b[i + 7];
      c.payload.assign(b.begin() + i + 8, b.begin() + std::min(b.size(), i + 8 + len));
      out.push_back(std::move(c));
      i += 8 + len;
    }
    m_sink.bytes.clear();
    return out;
  }

private:
  class Sink : public OutputStream {
  public:
    size_t write(const void *data, size_t n) override {
      auto *p = static_cast<const uint8_t *>(data);
      bytes.insert(bytes.end(), p, p + n);
      return n;
    }
    void flush() override {}
    std::vector<uint8_t> bytes;
  };
  class Pause : public MobilePauseControl {
  public:
    bool isUpdatesPaused() override { return false; }
    void setUpdatesPaused(bool) override {}
  };
  Sink m_sink;
  RfbOutputGate m_gate;
  Pause m_pause;
  MobileCommandWriter m_writer;
};

// Runs fn on a thread of its own (the core's thread in the program), then
// lets the window thread take what it posted.
inline void fromCoreThread(const std::function<void()> &fn) {
  std::thread t(fn);
  t.join();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// The app-log lines written while it lives.
class LogLines {
public:
  LogLines() {
    setAppLogObserver([this](const std::string &m) {
      std::lock_guard<std::mutex> g(m_mutex);
      m_lines.push_back(m);
    });
  }
  ~LogLines() { setAppLogObserver({}); }
  bool contains(const std::string &text) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto &l : m_lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};
