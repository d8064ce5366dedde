// libFuzzer target: the viewer's reader of the device's mobile-extension
// messages. The input is channel 1 as the device would send it: a sequence
// of type bytes, each 200 followed by a message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CoreEventsAdapter.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "decoding/MemoryInputStream.h"
#include "base/log/AppLog.h"
#include "core/mobile/MobileExtensionReader.h"
#include "core/mobile/MobilePauseControl.h"
#include "core/mobile/ToolReportSink.h"

namespace {

class Pause : public MobilePauseControl {
public:
  bool isUpdatesPaused() override { return m_paused; }
  void setUpdatesPaused(bool paused) override { m_paused = paused; }

private:
  bool m_paused = false;
};

// Reads every byte it is given, so the sanitizers see any text or image
// that reaches past its payload.
class TouchingListener : public CoreEventsAdapter, public ToolReportSink {
public:
  void onMobileInit(const std::string &t) override { touch(t); }
  void onProcessInfoUpdate(const std::string &t, uint8_t f) override { touch(t, f); }
  void onMemoryInfo(const std::string &t) override { touch(t); }
  void onSystemInfoUpdate(const std::string &t) override { touch(t); }
  void onShortMessageReceived(const std::string &t) override { touch(t); }
  void onProcessKillResult(bool f, const std::string &t) override { touch(t, f); }
  void onApplicationListReceived(const std::string &t, bool f) override { touch(t, f); }
  void onApplicationDeleted(const std::string &t) override { touch(t); }
  void onApplicationStopResult(const std::string &t, bool f) override { touch(t, f); }
  void onLogInfoReceived(const std::string &t, bool f) override { touch(t, f); }
  void onQuickSettingReport(uint32_t a, bool f, const std::string &t) override { touch(t, a + f); }
  void onQuickSettingAck(uint32_t a, uint8_t r) override { touch(std::string(), a + r); }
  void onScreenImageReceived(const uint8_t *bytes, size_t n) override {
    for (size_t i = 0; i < n; ++i) m_sum += bytes[i];
  }
  void onSystemMessageWithParam(uint32_t a, const std::string &t) override { touch(t, a); }
  void onDisplayChanged(const std::string &t) override { touch(t); }
  void onStorageChanged(const std::string &t) override { touch(t); }
  unsigned sum() const { return m_sum; }

private:
  void touch(const std::string &t, unsigned extra = 0) {
    for (char c : t) m_sum += static_cast<unsigned char>(c);
    m_sum += extra;
  }
  unsigned m_sum = 0;
};

}  // namespace

// Dropped messages write app-log lines; keep them out of the way. Done in
// the entry point so the corpus replay gets it too.
static bool quietOnce() {
  setenv("PLOVERNEST_HOME", "/tmp/tirv-fuzz-mobile", 1);
  setAppLogEnabled(false);
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = quietOnce();
  (void)quiet;
  MemoryInputStream source(data, size);
  DataInputStream in(&source);
  TouchingListener listener;
  Pause pause;
  ToolReportSinks reports{&listener};
  MobileExtensionReader reader(listener, pause, &reports);
  try {
    for (;;) {
      // Bytes other than 200 stand for messages the reader is not given.
      if (in.readByte() == 200) reader.readMessage(in);
    }
  } catch (const Exception &) {
    // End of input.
  }
  return listener.sum() == 0xFFFFFFFFu;  // keep the work observable
}
