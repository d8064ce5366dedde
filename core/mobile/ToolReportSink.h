#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The device reports the tool pages consume. The mobile reader calls every
// registered sink on the core's thread with the message's fields; a sink
// parses there (or on a worker) and hands the result to its own window
// thread. Every operation does nothing unless a sink needs it.
//
// A new device report is one operation here, one case in the reader and the
// page that overrides it: the tab panel registers its pages with the sinks.
class ToolReportSink {
public:
  virtual ~ToolReportSink() = default;

  virtual void onProcessInfoUpdate(const std::string & /*text*/, uint8_t /*flag*/) {}                  // 7
  virtual void onMemoryInfo(const std::string & /*text*/) {}                                           // 19
  virtual void onSystemInfoUpdate(const std::string & /*text*/) {}                                     // 8
  virtual void onProcessKillResult(bool /*success*/, const std::string & /*text*/) {}                  // 10
  virtual void onApplicationListReceived(const std::string & /*text*/, bool /*flag*/) {}               // 14
  virtual void onApplicationDeleted(const std::string & /*text*/) {}                                   // 15
  virtual void onApplicationStopResult(const std::string & /*text*/, bool /*flag*/) {}                 // 16
  virtual void onLogInfoReceived(const std::string & /*text*/, bool /*flag*/) {}                       // 17
  // Subtype 18, list form (setting type not 0).
  virtual void onQuickSettingReport(uint32_t /*settingType*/, bool /*isEnd*/, const std::string & /*text*/) {}
  // Subtype 18, single form: the acknowledgement of one changed setting, the
  // device's result byte as sent (1 is success).
  virtual void onQuickSettingAck(uint32_t /*settingType*/, uint8_t /*result*/) {}
  // Not sent by the device: the Favorite page's own refresh.
  virtual void onQuickSettingsEvent() {}
  // Subtype 32: a storage of the device was added or removed.
  virtual void onStorageChanged(const std::string & /*text*/) {}
};

// The sinks one session's reports go to. Sinks register on the window's
// thread and the reader calls them on the core's thread; a sink that goes
// away removes itself first and waits for a call in progress.
class ToolReportSinks {
public:
  ToolReportSinks() = default;
  ToolReportSinks(std::initializer_list<ToolReportSink *> sinks) : m_sinks(sinks) {}
  ToolReportSinks(const ToolReportSinks &) = delete;
  ToolReportSinks &operator=(const ToolReportSinks &) = delete;

  void add(ToolReportSink *sink) {
    if (sink == nullptr) return;
    std::lock_guard<std::mutex> g(m_mutex);
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
  }
  void remove(ToolReportSink *sink) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
  }
  // Calls report(sink) for every sink, in the order they registered; while
  // the reports are held, it waits for their release first.
  template <class F> void each(F &&report) {
    std::unique_lock<std::mutex> g(m_mutex);
    m_released.wait(g, [this] { return !m_held; });
    for (ToolReportSink *s : m_sinks) report(*s);
  }
  // Holds the reports back (the reader's thread waits in each()) while a
  // window still registers the sinks of a session that already runs: its
  // pages hear the session's first reports too. release() lets them go; the
  // owner releases before it stops the session.
  void hold() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_held = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_held = false;
    }
    m_released.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_held = false;
  std::vector<ToolReportSink *> m_sinks;
};
