/*
 * Queues a scripted reply with a due time for each technician text, and lets one thread show and
 * send the replies when they fall due. The mutex guards the queue, the count and the stop flag.
 * Replies still waiting when stop() is called are dropped.
 */
#include "sim/device/CustomerChat.h"

#include "sim/device/EventLog.h"
#include "sim/device/ServerMessages.h"
#include "sim/device/SimDevice.h"

namespace devsim {

CustomerChat::CustomerChat(Send send, SimDevice *device, EventLog &events, int delayMs)
    : m_send(std::move(send)), m_device(device), m_events(events), m_delay(delayMs) {
  m_thread = std::thread([this] { run(); });
}

CustomerChat::~CustomerChat() { stop(); }

void CustomerChat::stop() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

std::string CustomerChat::replyFor(size_t index, const std::string &text) {
  static const char *const kScript[] = {
      "Hello! Thank you for helping me.",
      "Yes, I can see it on my phone.",
      "OK, I will try that now.",
      "It worked, thanks a lot!",
  };
  if (text.find('?') != std::string::npos) return "Yes, of course.";
  return kScript[index % (sizeof(kScript) / sizeof(kScript[0]))];
}

void CustomerChat::onTechnicianText(const std::string &text) {
  if (m_device) m_device->showText("AGENT", text);
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_stop) return;
  if (m_pending.size() >= kMaxPending) {
    m_events.write("customer chat: too many texts at once; this one is not answered");
    return;
  }
  // With the same delay for each text, the queue is in order of due time and the front is next. A
  // text refused above does not advance m_count.
  m_pending.emplace_back(std::chrono::steady_clock::now() + m_delay, replyFor(m_count++, text));
  m_cv.notify_all();
}

void CustomerChat::run() {
  std::unique_lock<std::mutex> g(m_mutex);
  for (;;) {
    m_cv.wait(g, [this] { return m_stop || !m_pending.empty(); });
    if (m_stop) return;
    const auto due = m_pending.front().first;
    // Only stopping ends this wait early; a new text wakes it but does not shorten the delay.
    if (m_cv.wait_until(g, due, [this] { return m_stop; })) return;
    std::string reply = std::move(m_pending.front().second);
    m_pending.pop_front();
    // Showing and sending may take time, so they run unlocked and new texts can be queued
    // meanwhile.
    g.unlock();
    if (m_device) m_device->showText("ME", reply);
    m_send(servermsg::textChat(0, reply));
    m_events.writef("customer chat reply: %s", reply.c_str());
    g.lock();
  }
}

}  // namespace devsim
