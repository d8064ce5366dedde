/*
 * Pairs the two channels of a viewer into a session and feeds it events from the simulated
 * device's side. The accept thread gives each connection an opening thread, which reads the relay
 * header and passes the socket to the file-transfer acceptor or to offerChannel(); the second
 * channel of a server number completes a session. The accept loop also calls reap() to collect
 * what has finished. Commands from callers and from the schedule thread take the same path through
 * executeCommand(). m_mutex guards the openings, sessions and waiting channels, and threads are
 * joined without it.
 */
#include "sim/device/DeviceServer.h"

#include <poll.h>

#include <algorithm>
#include <sstream>

#include "base/Exception.h"
#include "sim/device/DeviceSession.h"
#include "sim/device/RelayOpening.h"
#include "sim/device/ServerMessages.h"
#include "sim/device/UpstreamSession.h"

namespace devsim {

DeviceServer::DeviceServer(DeviceServerConfig config) : m_config(std::move(config)) {
  m_events.setEcho(m_config.echoEvents);
  if (!m_config.eventsLogPath.empty() && !m_events.openFile(m_config.eventsLogPath))
    throw Exception("cannot open the events log %s", m_config.eventsLogPath.c_str());
  // Fronting an upstream leaves m_device null, which is why its uses elsewhere are preceded by a
  // test.
  if (m_config.upstream.empty()) m_device = std::make_unique<SimDevice>(m_config.device, m_events);
  if (m_config.rfb.desktopName.empty()) m_config.rfb.desktopName = m_config.device.deviceName;
}

DeviceServer::~DeviceServer() { stop(); }

void DeviceServer::setMobileHandlerFactory(MobileHandlerFactory factory) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_factory = std::move(factory);
}

void DeviceServer::addComponent(std::unique_ptr<SimComponent> component) {
  // A component added while the server runs is started here, an earlier one by start(). The
  // component list itself is used without the lock, so adding one must not overlap with start() or
  // stop().
  bool started;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    started = m_started && !m_stopping;
  }
  if (started) component->start(*this);
  m_components.push_back(std::move(component));
}

void DeviceServer::setFileTransferAcceptor(FileTransferAcceptor acceptor) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_ftAcceptor = std::move(acceptor);
}

void DeviceServer::setSessionBrokenListener(std::function<void(int)> listener) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_brokenListener = std::move(listener);
}

void DeviceServer::addCommand(const std::string &name, std::function<std::string(const std::string &)> handler) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_commands[name] = std::move(handler);
}

void DeviceServer::start() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Neither start() nor stop() clears m_started or m_stopping again, so a stopped server cannot
    // be started a second time.
    if (m_started) return;
    m_started = true;
  }
  m_listener1 = std::make_unique<PeerListener>(m_config.relayPort, m_config.bindAddress);
  m_port1 = m_listener1->port();
  // A negative relayPort2 means there is no second listener.
  if (m_config.relayPort2 >= 0) {
    m_listener2 = std::make_unique<PeerListener>(static_cast<uint16_t>(m_config.relayPort2), m_config.bindAddress);
    m_port2 = m_listener2->port();
  }
  if (m_device) m_device->start();
  m_acceptor = std::thread([this] { acceptLoop(); });
  m_scheduler = std::thread([this] { runSchedule(); });
  // Components come last so that they find the ports bound and the device running.
  for (auto &c : m_components) c->start(*this);
  m_events.writef("relay ready on port %d (server number %d)%s", m_port1,
                  m_config.serverNum, m_config.upstream.empty() ? "" : (" fronting " + m_config.upstream).c_str());
}

void DeviceServer::stop() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_started || m_stopping) return;
    m_stopping = true;
  }
  m_cv.notify_all();
  m_scheduleCv.notify_all();
  // Components stop first, in reverse order of adding, while the rest of the server still works.
  // The acceptor is joined before reap(true), so no new opening can appear while the remaining
  // ones are collected. The device goes last because sessions hold a pointer to it.
  for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) (*it)->stop();
  if (m_listener1) m_listener1->close();
  if (m_listener2) m_listener2->close();
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_scheduler.joinable()) m_scheduler.join();
  reap(true);
  if (m_device) m_device->stop();
}

void DeviceServer::acceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (m_stopping) return;
    }
    pollfd fds[2];
    int n = 0;
    fds[n++] = pollfd{m_listener1->fd(), POLLIN, 0};
    if (m_listener2) fds[n++] = pollfd{m_listener2->fd(), POLLIN, 0};
    // The 200 ms limit does two jobs: it lets the loop notice m_stopping, and it has reap() run
    // regularly even when nobody connects.
    int rc = ::poll(fds, static_cast<nfds_t>(n), 200);
    reap(false);
    if (rc <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      PeerListener &l = i == 0 ? *m_listener1 : *m_listener2;
      // The listener may have nothing left to give although poll reported it, so a null socket is
      // simply skipped.
      std::unique_ptr<PeerSocket> s = l.acceptFor(0);
      if (!s) continue;
      std::lock_guard<std::mutex> g(m_mutex);
      if (m_stopping) return;
      // Openings that are done but not yet reaped count as well. A refused connection closes when
      // its socket goes out of scope.
      if (m_openings.size() >= kMaxOpenings) {
        m_events.writef("relay: %zu connections are opening already, one more refused", m_openings.size());
        continue;
      }
      auto opening = std::make_unique<Opening>();
      opening->socket = std::move(s);
      Opening *raw = opening.get();
      // The list owns the opening until reap() has joined its thread, so the thread can work with
      // the plain pointer.
      m_openings.push_back(std::move(opening));
      raw->thread = std::thread([this, raw] { runOpening(raw); });
    }
  }
}

void DeviceServer::runOpening(Opening *opening) {
  PeerSocket &s = *opening->socket;
  try {
    // Without a time-out a peer that connects and says nothing would occupy one of the
    // kMaxOpenings places for good.
    setReceiveTimeout(s, m_config.openingTimeoutMs);
    RelayHeader h = answerRelayOpening(s);
    FileTransferAcceptor ft;
    {
      // Copied under the lock and called outside it, so the acceptor may call back into the
      // server.
      std::lock_guard<std::mutex> g(m_mutex);
      ft = m_ftAcceptor;
    }
    if (h.fileTransfer) {
      // Here and for the channels below, a negative configured serverNum switches the number check
      // off. In the refusing branches the socket stays with the opening and closes when that is
      // reaped.
      if (!ft) {
        m_events.writef("relay: file-transfer join (code %d) with no file-transfer server: connection closed", h.marker);
      } else if (m_config.serverNum >= 0 && h.serverNum != m_config.serverNum) {
        m_events.writef("relay: file-transfer join names server number %d, not %d: connection closed", h.serverNum,
                        m_config.serverNum);
      } else {
        std::unique_ptr<PeerSocket> socket;
        {
          // reap(true) closes the opening's socket under this same lock. It therefore either finds
          // the socket still here and closes it, or finds null because the new owner has it.
          std::lock_guard<std::mutex> g(m_mutex);
          socket = std::move(opening->socket);
        }
        setReceiveTimeout(*socket, 0);
        ft(std::move(socket), h);
      }
    } else if (h.channel == 0) {
      m_events.writef("relay: unknown channel marker %d, connection closed", h.marker);
    } else if (m_config.serverNum >= 0 && h.serverNum != m_config.serverNum) {
      m_events.writef("relay: channel %d names server number %d, not %d: connection closed", h.channel,
                      h.serverNum, m_config.serverNum);
    } else {
      m_events.writef("relay: channel %d opened (server number %d)", h.channel, h.serverNum);
      std::unique_ptr<PeerSocket> socket;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        socket = std::move(opening->socket);
      }
      offerChannel(std::move(socket), h.channel, h.serverNum);
    }
  } catch (const Exception &e) {
    m_events.writef("relay: channel opening failed: %s", e.getMessage());
  }
  // Set as the last step, after a caught Exception too, because reap() takes it as the sign that
  // joining this thread will not block for long.
  opening->done = true;
}

std::unique_ptr<RelaySession> DeviceServer::makeSession(int id, std::unique_ptr<PeerSocket> ch1,
                                                        std::unique_ptr<PeerSocket> ch2) {
  SessionEnv env;
  env.events = &m_events;
  // Null when an upstream is configured; UpstreamSession is then built instead of DeviceSession.
  env.device = m_device.get();
  env.rfb = m_config.rfb;
  env.deviceName = m_config.device.deviceName;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    env.mobileFactory = m_factory;
  }
  // Without a factory set by the owner, sessions get a BasicMobileHandler. The name is captured by
  // value, but the registry by pointer, so sessions must not outlive the server.
  if (!env.mobileFactory) {
    const MobileCommandRegistry *registry = &m_registry;
    std::string name = m_config.device.deviceName;
    env.mobileFactory = [registry, name](MobileSessionContext &ctx) -> std::unique_ptr<MobileCommandHandler> {
      return std::make_unique<BasicMobileHandler>(ctx, registry, name);
    };
  }
  if (!m_config.upstream.empty())
    return std::make_unique<UpstreamSession>(id, std::move(env), std::move(ch1), std::move(ch2), m_config.upstream);
  return std::make_unique<DeviceSession>(id, std::move(env), std::move(ch1), std::move(ch2));
}

// Takes channel 1 or 2 and keeps it until its partner arrives. For server number 7, channel 2 is
// stored at index 1 and waits; when channel 1 comes, both are moved out, the entry is erased and a
// session is made from them. The calling opening thread does that work.
void DeviceServer::offerChannel(std::unique_ptr<PeerSocket> socket, int channel, int32_t serverNum) {
  std::unique_ptr<PeerSocket> ch1, ch2;
  int id = 0;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_stopping) return;
    Pending &p = m_pending[serverNum];
    if (p.channel[channel - 1]) m_events.writef("relay: a newer channel %d replaces a waiting one", channel);
    // Replacing a waiting channel destroys the older socket, and the waiting time below starts
    // anew.
    p.channel[channel - 1] = std::move(socket);
    p.since = std::chrono::steady_clock::now();
    if (!p.channel[0] || !p.channel[1]) return;
    ch1 = std::move(p.channel[0]);
    ch2 = std::move(p.channel[1]);
    m_pending.erase(serverNum);
    // Tested only once a pair is complete. Finished sessions count until reap() removes them. On
    // refusal both sockets close as ch1 and ch2 go out of scope, and no session number is used up.
    if (m_sessions.size() >= size_t(m_config.maxSessions)) {
      m_events.writef("relay: too many sessions (%d), channels closed", m_config.maxSessions);
      return;
    }
    id = m_nextSessionId++;
  }
  // Made outside the lock because makeSession() takes m_mutex itself, and locking it twice on one
  // thread would deadlock.
  std::unique_ptr<RelaySession> session = makeSession(id, std::move(ch1), std::move(ch2));
  m_events.writef("session %d starting (server number %d)", id, serverNum);
  RelaySession *raw = session.get();
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Stopping is tested again because stop() may have begun while the session was being made.
    if (m_stopping) return;  // the session is destroyed unstarted
    m_sessions.push_back(std::move(session));
  }
  // Started only after it is in the list, so that a stop() from now on finds it. reap() joins this
  // opening thread before it touches sessions, which keeps the pointer valid here.
  raw->start();
  m_cv.notify_all();
}

// Collects finished openings and sessions and overdue half pairs, or everything when all is true.
// The entries are moved to local lists under the lock and joined after its release, since the
// threads being joined may need m_mutex to come to their end.
void DeviceServer::reap(bool all) {
  std::vector<std::unique_ptr<Opening>> openings;
  std::vector<std::unique_ptr<RelaySession>> sessions;
  std::function<void(int)> brokenListener;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    brokenListener = m_brokenListener;
    for (auto it = m_openings.begin(); it != m_openings.end();) {
      if (all || (*it)->done) {
        // Closing the socket ends a read the opening may be blocked in, so the join below need not
        // wait for the time-out.
        if (all && (*it)->socket) (*it)->socket->close();
        openings.push_back(std::move(*it));
        it = m_openings.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
      if (all || (*it)->finished()) {
        sessions.push_back(std::move(*it));
        it = m_sessions.erase(it);
      } else {
        ++it;
      }
    }
    // Half-open pairs wait at most the opening time-out for their partner.
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      // With an opening time-out of 5000 ms, for example, a channel that has waited 5001 ms is
      // dropped, and erasing the entry closes its socket.
      if (all || now - it->second.since > std::chrono::milliseconds(m_config.openingTimeoutMs)) {
        if (!all) m_events.writef("relay: server number %d: the other channel never came", it->first);
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Openings have to be joined before the sessions are stopped: one of them may still be inside
  // start() of a session already taken from the list.
  for (auto &o : openings)
    if (o->thread.joinable()) o->thread.join();
  for (auto &s : sessions) {
    // a session the server itself ends on the way out did not break
    const bool broke = !all && s->finished() && s->broke();
    // Whether the session broke was read before this call, so the ending done here cannot pass for
    // a break.
    s->stop();
    if (broke) {
      m_events.writef("session %d broke under the viewer", s->sessionId());
      // Called without the lock, so the listener may query the server, but on the accept thread,
      // where a slow listener delays new connections.
      if (brokenListener) brokenListener(s->sessionId());
    }
  }
  if (!sessions.empty()) m_cv.notify_all();
}

size_t DeviceServer::sessionCount() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_sessions.size();
}

size_t DeviceServer::establishedSessionCount() const {
  std::lock_guard<std::mutex> g(m_mutex);
  // Established sessions that have finished but are not yet reaped are left out, so this can be
  // lower than sessionCount() even with no session still opening.
  return size_t(std::count_if(m_sessions.begin(), m_sessions.end(),
                              [](const auto &s) { return s->established() && !s->finished(); }));
}

bool DeviceServer::waitForEstablished(size_t n, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The count is taken before the lock because establishedSessionCount() locks m_mutex itself. The
  // 20 ms limit makes the loop look again without a notification, and the check after the deadline
  // means that even a time-out of 0 tests once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (establishedSessionCount() >= n) return true;
    std::unique_lock<std::mutex> g(m_mutex);
    m_cv.wait_for(g, std::chrono::milliseconds(20));
  }
  return establishedSessionCount() >= n;
}

void DeviceServer::raiseEvent(const DeviceEvent &event) {
  if (m_device) {
    // Backlight and freeze change the device before the sessions hear of them; orientation is left
    // for after the delivery. Events of other kinds do not touch the device here.
    switch (event.kind) {
    case DeviceEvent::Backlight: m_device->setBacklightOff(event.value != 0); break;
    case DeviceEvent::Freeze: m_device->setFrozen(event.value != 0); break;
    default: break;
    }
  }
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto &s : m_sessions) s->deliverEvent(event);
  }
  // The new size follows the orientation message.
  if (m_device && event.kind == DeviceEvent::Orientation) m_device->setOrientation(event.value);
}

std::vector<int64_t> DeviceServer::updateSendTimes() const {
  std::lock_guard<std::mutex> g(m_mutex);
  // Searches from the back, so the newest established session answers; with none the result is
  // empty.
  for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
    if ((*it)->established()) return (*it)->sendTimes();
  return {};
}

void DeviceServer::broadcast(const simrfb::Bytes &message) {
  // Held while sending, so that reap() cannot take a session away in the middle of the loop.
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto &s : m_sessions)
    if (s->established() && !s->finished()) s->sendToViewer(message);
}

std::string DeviceServer::commandHelp() {
  return "commands: freeze on|off, backlight on|off, orientation 1..4, display COUNT [ID], storage COUNT, "
         "message TEXT, chat TEXT, bell, cuttext TEXT, end, pointer X Y, pause, resume, step MS, refresh, "
         "corrupt, cut, sessions, help";
}

static bool parseOnOff(const std::string &s, bool &on) {
  // The comma expression sets the flag and then returns true. For an unknown word the flag is left
  // as it was. Capitals are not recognised.
  if (s == "on" || s == "1" || s == "true") return on = true, true;
  if (s == "off" || s == "0" || s == "false") return on = false, true;
  return false;
}

// Gives callers and the schedule the same logging. An empty line is answered but not logged.
std::string DeviceServer::executeCommand(const std::string &line) {
  std::string answer = runCommand(line);
  if (!line.empty()) m_events.writef("command: %s -> %s", line.c_str(), answer.c_str());
  return answer;
}

std::string DeviceServer::runCommand(const std::string &line) {
  // The first word is the command and the remainder, without leading blanks and line ends, its
  // argument. Text commands use rest as it is, so inner spaces survive; number commands read from
  // args.
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::string rest;
  std::getline(in, rest);
  // For an argument of blanks only, the search gives npos and the erase empties the string.
  rest.erase(0, rest.find_first_not_of(" \t"));
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
  std::istringstream args(rest);
  DeviceEvent e;
  bool on = false;
  if (cmd.empty()) return "ok";
  if (cmd == "freeze" || cmd == "backlight") {
    if (!parseOnOff(rest, on)) return "error: " + cmd + " on|off";
    e.kind = cmd == "freeze" ? DeviceEvent::Freeze : DeviceEvent::Backlight;
    // "backlight off" turns the screen off (message 9 with 1).
    e.value = cmd == "freeze" ? (on ? 1 : 0) : (on ? 0 : 1);
    raiseEvent(e);
  } else if (cmd == "orientation") {
    if (!(args >> e.value) || e.value < 1 || e.value > 4) return "error: orientation 1..4";
    e.kind = DeviceEvent::Orientation;
    raiseEvent(e);
  } else if (cmd == "display") {
    if (!(args >> e.value) || e.value < 1) return "error: display COUNT [ID]";
    // The ID is optional: "display 2" gives value 2 and value2 0, "display 2 5" gives 2 and 5.
    if (!(args >> e.value2)) e.value2 = 0;
    e.kind = DeviceEvent::Display;
    raiseEvent(e);
  } else if (cmd == "storage") {
    if (!(args >> e.value) || e.value < 0) return "error: storage COUNT";
    e.kind = DeviceEvent::Storage;
    raiseEvent(e);
  } else if (cmd == "message") {
    e.kind = DeviceEvent::ShortMessage;
    e.text = rest;
    raiseEvent(e);
  } else if (cmd == "end") {
    e.kind = DeviceEvent::ServerEnd;
    raiseEvent(e);
  } else if (cmd == "chat") {
    broadcast(servermsg::textChat(0, rest));
  } else if (cmd == "bell") {
    broadcast(servermsg::bell());
  } else if (cmd == "cuttext") {
    broadcast(servermsg::cutText(rest));
  } else if (cmd == "pointer") {
    int x, y;
    if (!(args >> x >> y)) return "error: pointer X Y";
    if (m_device) m_device->movePointer(x, y);
  } else if (cmd == "pause" || cmd == "resume") {
    if (m_device) m_device->setPaused(cmd == "pause");
  } else if (cmd == "step") {
    int64_t ms;
    if (!(args >> ms) || ms < 0) return "error: step MS";
    if (m_device) m_device->step(ms);
  } else if (cmd == "refresh") {
    // The sessions are called with the lock held, which keeps them in the list until the loop is
    // through.
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto &s : m_sessions)
      if (s->established()) s->requestFullRefresh();
  } else if (cmd == "corrupt") {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto &s : m_sessions)
      if (s->established()) s->sendCorruptRectangle();
  } else if (cmd == "cut") {
    std::lock_guard<std::mutex> g(m_mutex);
    // Unlike the commands above, this one also reaches sessions that are not yet established.
    for (auto &s : m_sessions) s->cut();
  } else if (cmd == "sessions") {
    return formatString("%zu sessions, %zu established", sessionCount(), establishedSessionCount());
  } else if (cmd == "help") {
    return commandHelp();
  } else if (auto handler = [&] {
               // The handler is copied under the lock and runs after its release, so it may use
               // the server itself. Added commands are looked up last, so one named like a
               // built-in command is never reached.
               std::lock_guard<std::mutex> g(m_mutex);
               auto it = m_commands.find(cmd);
               return it == m_commands.end() ? std::function<std::string(const std::string &)>() : it->second;
             }()) {
    return handler(rest);
  } else {
    return "error: unknown command \"" + cmd + "\"; " + commandHelp();
  }
  return "ok";
}

// Parses "MS:command" entries separated by semicolons, so a command in a schedule cannot contain
// one. "500:freeze on; 0:bell" becomes bell at 0 ms and freeze on at 500 ms. Blank entries are
// skipped.
void DeviceServer::setSchedule(const std::string &schedule) {
  std::vector<std::pair<int64_t, std::string>> entries;
  std::string item;
  std::istringstream in(schedule);
  while (std::getline(in, item, ';')) {
    item.erase(0, item.find_first_not_of(" \t\n"));
    if (item.empty()) continue;
    size_t colon = item.find(':');
    char *end = nullptr;
    long long ms = colon == std::string::npos ? -1 : std::strtoll(item.c_str(), &end, 10);
    // The number must end exactly at the colon: in "5x:bell" parsing stops at the x, and the entry
    // is refused.
    if (colon == std::string::npos || ms < 0 || end != item.c_str() + colon)
      throw Exception("bad schedule entry \"%s\" (want MS:command)", item.c_str());
    entries.emplace_back(ms, item.substr(colon + 1));
  }
  // Stable, so commands given for the same time run in the order they were written.
  std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  // Locked only once everything has parsed, so a bad entry leaves the earlier schedule in place.
  std::lock_guard<std::mutex> g(m_scheduleMutex);
  m_schedule = std::move(entries);
}

void DeviceServer::runSchedule() {
  // Schedule times count from here, the start of the server, not from the call that set them.
  auto begin = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> g(m_scheduleMutex);
  size_t next = 0;
  for (;;) {
    // Takes m_mutex while m_scheduleMutex is held. Code that needs both must lock them in this
    // order, or the two threads can deadlock.
    auto stopping = [this] {
      std::lock_guard<std::mutex> l(m_mutex);
      return m_stopping;
    };
    if (stopping()) return;
    if (next >= m_schedule.size()) {
      // The end of the list is not the end of the thread: setSchedule() may fill it later and does
      // not notify, so the list is looked at again every 200 ms.
      m_scheduleCv.wait_for(g, std::chrono::milliseconds(200));
      continue;
    }
    auto when = begin + std::chrono::milliseconds(m_schedule[next].first);
    if (std::chrono::steady_clock::now() < when) {
      // Waits in slices of at most 200 ms. stop() notifies without holding this mutex, so a
      // notification can be missed, and the slice limits how long that goes unnoticed.
      m_scheduleCv.wait_until(g, std::min(when, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
      continue;
    }
    // Copied out because the list may be replaced once the lock is released. An entry that is
    // already late runs at once, after the one before it has returned.
    std::string cmd = m_schedule[next++].second;
    g.unlock();
    executeCommand(cmd);
    g.lock();
  }
}

}  // namespace devsim
