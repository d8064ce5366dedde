#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/rfb/PixelFormat.h"

namespace devsim {

class EventLog;
class SimDevice;

// The customer holding the simulated phone, as far as the chat goes: each
// chat text of the technician shows on the phone and gets the next line of a
// short script back after a moment, as a chat text of the device (server
// message 15). A flood of texts is answered only up to kMaxPending at once.
class CustomerChat {
public:
  using Send = std::function<void(const simrfb::Bytes &message)>;
  static constexpr size_t kMaxPending = 8;
  static constexpr int kDefaultDelayMs = 700;

  // device may be nullptr (nothing is shown then).
  CustomerChat(Send send, SimDevice *device, EventLog &events, int delayMs = kDefaultDelayMs);
  ~CustomerChat();
  CustomerChat(const CustomerChat &) = delete;
  CustomerChat &operator=(const CustomerChat &) = delete;

  void onTechnicianText(const std::string &text);
  // Ends the answering thread; later texts are only shown.
  void stop();

  // The customer's answer to the n-th text (0-based).
  static std::string replyFor(size_t index, const std::string &text);

private:
  void run();

  Send m_send;
  SimDevice *m_device;
  EventLog &m_events;
  std::chrono::milliseconds m_delay;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> m_pending;
  size_t m_count = 0;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace devsim
