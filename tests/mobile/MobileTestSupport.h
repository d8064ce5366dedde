/*
 * In-memory doubles for the channel, the pause control, the app log and the listeners, so that
 * mobile messages can be tested without a device. Bytes collected by the sink can be handed to a
 * source and read back, and the resulting callbacks end as lines of text in the recording
 * listener. That listener may point to the fake pause, which ties a recorded call to the pause
 * state at that moment; the pause object is not owned and must outlive its use.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/CoreEventsAdapter.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "core/mobile/MobilePauseControl.h"
#include "core/mobile/ToolReportSink.h"
#include "base/log/AppLog.h"

// Collects the app-log lines written while it lives.
class AppLogLines {
public:
  // The observer holds a pointer to this object, which therefore must stay at its address; the
  // mutex member already rules out copying. The lock lets a line arrive from another thread while
  // the test calls take.
  AppLogLines() {
    setAppLogObserver([this](const std::string &m) {
      std::lock_guard<std::mutex> g(m_mutex);
      m_lines.push_back(m);
    });
  }
  // Installs an empty observer and does not put back an earlier one, so keep just one collector
  // alive at a time.
  ~AppLogLines() { setAppLogObserver({}); }
  // Moving the vector out leaves m_lines empty, so a second call returns only what was logged
  // since the first. The result is built before the guard releases the lock.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(m_mutex);
    return std::move(m_lines);
  }

private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// In-memory ends of a channel for the mobile tests.
class ByteSink : public OutputStream {
public:
  size_t write(const void *data, size_t n) override {
    auto *p = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + n);
    return n;
  }
  void flush() override { ++flushes; }
  std::vector<uint8_t> bytes;
  int flushes = 0;
};

class ByteSource : public InputStream {
public:
  explicit ByteSource(std::vector<uint8_t> data) : m_data(std::move(data)) {}
  // May give fewer bytes than asked for: with 5 bytes left, a read of 4 returns 4, the next one
  // returns 1, and the one after that throws EOFException. The end is told by the exception, not
  // by a return of 0.
  size_t read(void *buffer, size_t n) override {
    if (m_pos >= m_data.size()) throw EOFException();
    size_t k = std::min(n, m_data.size() - m_pos);
    memcpy(buffer, m_data.data() + m_pos, k);
    m_pos += k;
    return k;
  }
  bool atEnd() const { return m_pos >= m_data.size(); }

private:
  std::vector<uint8_t> m_data;
  size_t m_pos = 0;
};

// The core's pause as a plain flag, with a record of what the extension did
// to it ("pause", "resume").
class FakePause : public MobilePauseControl {
public:
  bool isUpdatesPaused() override { return paused; }
  // Only a change is recorded, so pausing twice leaves one "pause". Writing paused directly sets a
  // starting state without an entry.
  void setUpdatesPaused(bool p) override {
    if (p == paused) return;
    paused = p;
    events.push_back(p ? "pause" : "resume");
  }
  bool isHandshakeFinished() override { return handshakeFinished; }
  bool paused = false;
  bool handshakeFinished = true;
  std::vector<std::string> events;
};

// Writes every mobile listener and tool-report call as one line of text
// (register it as a sink to hear the tool reports).
class RecordingListener : public CoreEventsAdapter, public ToolReportSink {
public:
  // Does not share indexes with texts, as a call without a text argument adds a line only here.
  std::vector<std::string> calls;
  // The text argument of every call that has one, in call order.
  std::vector<std::string> texts;
  // Holds the last image only, since each call replaces it; the line in calls gives just its size.
  std::vector<uint8_t> image;
  // Lets a test see the pause state at the moment of the call.
  FakePause *pause = nullptr;

  void onMobileInit(const std::string &t) override { text(t); add("onMobileInit(" + t + ")"); }
  // Prints the byte as it came, while bool arguments of other calls come out as 0 or 1.
  void onProcessInfoUpdate(const std::string &t, uint8_t f) override {
    text(t);
    add(formatString("onProcessInfoUpdate(%s, %u)", t.c_str(), f));
  }
  void onMemoryInfo(const std::string &t) override { text(t); add("onMemoryInfo(" + t + ")"); }
  void onSystemInfoUpdate(const std::string &t) override { text(t); add("onSystemInfoUpdate(" + t + ")"); }
  void onShortMessageReceived(const std::string &t) override { text(t); add("onShortMessageReceived(" + t + ")"); }
  void onFileTransferResultReceived(bool f) override { add(formatString("onFileTransferResultReceived(%d)", f)); }
  void onScreenFreezeOnOffReceived(bool f) override {
    add(formatString("onScreenFreezeOnOffReceived(%d)%s", f, pausedMark()));
  }
  void onScreenFreezeOffRequestResultReceived(bool f) override {
    add(formatString("onScreenFreezeOffRequestResultReceived(%d)%s", f, pausedMark()));
  }
  void onScreenOrientationChanged(uint8_t o) override { add(formatString("onScreenOrientationChanged(%u)", o)); }
  void onSpeakerPhoneStateChanged(bool f) override { add(formatString("onSpeakerPhoneStateChanged(%d)", f)); }
  void onScreenPowerOff(bool f) override { add(formatString("onScreenPowerOff(%d)", f)); }
  void onProcessKillResult(bool f, const std::string &t) override {
    text(t);
    add(formatString("onProcessKillResult(%d, %s)", f, t.c_str()));
  }
  void onApplicationListReceived(const std::string &t, bool f) override {
    text(t);
    add(formatString("onApplicationListReceived(%s, %d)", t.c_str(), f));
  }
  void onApplicationDeleted(const std::string &t) override { text(t); add("onApplicationDeleted(" + t + ")"); }
  void onApplicationStopResult(const std::string &t, bool f) override {
    text(t);
    add(formatString("onApplicationStopResult(%s, %d)", t.c_str(), f));
  }
  void onLogInfoReceived(const std::string &t, bool f) override {
    text(t);
    add(formatString("onLogInfoReceived(%s, %d)", t.c_str(), f));
  }
  void onMobileServerEnd() override { add("onMobileServerEnd()"); }
  // Report and acknowledgement share the printed name and differ in their arguments: (4, 1, {}) is
  // a report with its text, (201, 1) an acknowledgement.
  void onQuickSettingReport(uint32_t type, bool end, const std::string &t) override {
    text(t);
    add(formatString("onQuickSettingResult(%u, %d, %s)", type, end, t.c_str()));
  }
  void onQuickSettingAck(uint32_t type, uint8_t result) override {
    add(formatString("onQuickSettingResult(%u, %u)", type, result));
  }
  void onScreenCaptureConsent(uint32_t v) override { add(formatString("onScreenCaptureConsent(%u)", v)); }
  void onScreenImageReceived(const uint8_t *bytes, size_t n) override {
    image.assign(bytes, bytes + n);
    add(formatString("onScreenImageReceived(%zu)", n));
  }
  void onScreenShareConsent(uint8_t v) override { add(formatString("onScreenShareConsent(%u)", v)); }
  void onInputMethodResult(uint32_t v) override { add(formatString("onInputMethodResult(%u)", v)); }
  void onInputMethodOption(uint32_t v) override { add(formatString("onInputMethodOption(%u)", v)); }
  void onScreenMoveResult(uint32_t v, uint32_t f) override { add(formatString("onScreenMoveResult(%u, %u)", v, f)); }
  void onSystemMessageWithParam(uint32_t type, const std::string &t) override {
    text(t);
    add(formatString("onSystemMessageWithParam(%u, %s)", type, t.c_str()));
  }
  void onSystemMessage(uint32_t type) override { add(formatString("onSystemMessage(%u)", type)); }
  void onLollipopScreenCaptureResult(bool f) override {
    add(formatString("onLollipopScreenCaptureResult(%d)%s", f, pausedMark()));
  }
  void onConsentResult(uint32_t a, uint32_t b) override { add(formatString("onConsentResult(%u, %u)", a, b)); }
  void onDisplayChanged(const std::string &t) override { text(t); add("onDisplayChanged(" + t + ")"); }
  void onStorageChanged(const std::string &t) override { text(t); add("onStorageChanged(" + t + ")"); }

private:
  void add(const std::string &s) { calls.push_back(s); }
  void text(const std::string &t) { texts.push_back(t); }
  // No mark can mean that updates are running or that no pause object was set, so a test that
  // relies on the mark must set pause first.
  const char *pausedMark() const { return pause && pause->paused ? " [paused]" : ""; }
};
