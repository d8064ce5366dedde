// tirvalescope-supporter: stands in for the agent's main program. It owns a
// channel endpoint, starts the viewer with "-H <its handle>", prints every
// message it receives (one line each) and sends what it is told on stdin.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ProgramInfo.h"
#include "base/Exception.h"
#include "platform/LocalChannel.h"
#include "platform/LocalEndpoint.h"
#include "base/log/AppLog.h"
#include "session/supporter/SupporterProtocol.h"
#include "app/supporter/SuiteWatch.h"

namespace {

constexpr const char *kProgram = "tirvalescope-supporter";
// How long a restore asked for by the suite is held back before it goes to the viewer.
constexpr int kRestoreSettleMs = 1000;

const char kUsage[] =
    "Usage: tirvalescope-supporter [options] [-- extra viewer arguments]\n"
    "       tirvalescope-supporter --send-restore HANDLE TICKET [--handle N]\n"
    "       tirvalescope-supporter --send-copydata HANDLE CODE [HEX] [--handle N]\n"
    "       tirvalescope-supporter --send-message HANDLE MSG [WPARAM [LPARAM]]\n"
    "       tirvalescope-supporter --post-message HANDLE MSG [WPARAM [LPARAM]]\n"
    "\n"
    "options:\n"
    "  --handle N            own endpoint handle (default: the process id)\n"
    "  --viewer PATH         viewer program (default: tirvalescope beside this program)\n"
    "  --no-viewer           start no viewer; only listen and obey stdin\n"
    "  --stay                keep running after the viewer ended\n"
    "  --ticket T            viewer -T        --mode N        viewer -M\n"
    "  --index N             viewer -A        --transfer      viewer -transfer\n"
    "  --broker HOST:PORT    viewer -serverIP HOST -serverPort PORT\n"
    "  --ap2p-port N         viewer -ap2pPort --net HOST:PORT  viewer -netIP -netPort\n"
    "  --token T             viewer -token\n"
    "  --agents ID:NAME,...  answer 1128 with this agent list (1129), sent to the window\n"
    "                        that asked (the invitation dialog)\n"
    "  --invite-answer N     answer each invitation (1130) with 1131 result N\n"
    "  --suite HOST:PORT     the suite's service for this program (devicesim prints \"supporter\n"
    "                        service on ...\"): when it says a session broke, get a new ticket\n"
    "                        there and restore the viewer's session with it (copy-data 32769)\n"
    "  --help                this text\n"
    "  --version             the program's version\n"
    "\n"
    "stdin commands ([handle] defaults to the viewer's main window):\n"
    "  restore TICKET [handle]                  copy-data 32769\n"
    "  send CODE [HEX|-] [handle]               copy-data with a raw payload\n"
    "  post MSG [W] [L] [handle]                posted window message\n"
    "  sendmsg MSG [W] [L] [handle]             sent window message (e.g. 2140, 2141)\n"
    "  askkey [handle]                          window message 2140: the viewer asks for the verification key\n"
    "  badkey [handle]                          window message 2141: the key was wrong, the viewer ends\n"
    "  thumbnail [handle]                       copy-data 1236\n"
    "  agents ID:NAME,... [handle]              copy-data 1129\n"
    "  answer RESULT [NAME]                     copy-data 1131\n"
    "  upload key=value ...                     copy-data 1240 (serverUrl uploadInterval sptid reportnum\n"
    "                                           accesscode starttime)\n"
    "  filehistory key=value ...                copy-data 1242 (webIP webPort useHttps fullUrl subUrl sptid\n"
    "                                           reportnum accesscode starttime)\n"
    "  quit\n";

// Output comes from several threads: the main loop, the message handler, the outbox and the suite
// watch.
std::mutex g_outputMutex;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats the text before taking the lock, then writes text and line end under it so that lines of
// different threads do not mix. The flush lets a program reading the pipe see each line at once.
void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = formatStringV(format, args);
  va_end(args);
  std::lock_guard<std::mutex> g(g_outputMutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reads a whole number in base 0: "16", "0x10" and "020" all give 16. Empty text, trailing
// characters such as "12a" and values out of range are refused. On failure out is left alone, so
// callers can set a default beforehand.
bool parseInt(const std::string &text, long long &out) {
  if (text.empty()) return false;
  char *end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an older error
  // would look like one of this call.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != 0) return false;
  out = v;
  return true;
}

// Turns pairs of digits into bytes, in either letter case: "2f" is 2 * 16 + 15 = 47. An odd number
// of digits is refused. After a failure out may hold the bytes read so far, so callers must not
// use it.
bool parseHex(const std::string &text, std::vector<uint8_t> &out) {
  out.clear();
  // "-" stands for an empty payload, which lets a stdin command leave the payload out and still
  // name a handle after it.
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// The limit counts bytes, not digits: with 512, a longer payload shows 1024 digits and then "...".
std::string toHex(const std::vector<uint8_t> &data, size_t limit) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  size_t n = std::min(limit, data.size());
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  if (n < data.size()) out += "...";
  return out;
}

// "id:name,id:name"
bool parseAgents(const std::string &text, std::vector<supporter::AgentEntry> &out) {
  // Empty items are skipped, so "1:x,,2:y" gives two agents and an empty text gives none, which is
  // no error. An item without a colon fails the whole list.
  out.clear();
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    // Splits at the first colon, so a name may contain more of them: "7:a:b" is id "7" and name
    // "a:b".
    out.push_back({item.substr(0, colon), item.substr(colon + 1)});
  }
  return true;
}

// Any run of white space separates words and there is no quoting, so a single argument cannot
// contain a space.
std::vector<std::string> splitWords(const std::string &line) {
  std::vector<std::string> words;
  std::stringstream ss(line);
  std::string w;
  while (ss >> w) words.push_back(w);
  return words;
}

// A result of 0 counts as not delivered or not accepted. The error is that of the last send, so
// call this directly after the send, before another one can replace it.
void reportSend(const char *what, uint32_t code, int64_t result) {
  if (result != 0)
    say("sent %s %u result=%lld", what, code, static_cast<long long>(result));
  else
    say("sent %s %u result=0 error=%s", what, code,
        localchannel::lastError() ? std::strerror(localchannel::lastError()) : "none");
}

// Runs sends away from the endpoint's thread: an answer sent from inside a
// handler would wait for a viewer that is itself waiting for this handler.
class Outbox {
public:
  Outbox() : m_thread([this] { run(); }) {}
  // Jobs that are still queued are run before the thread ends, so destroying the outbox can take
  // as long as they do.
  ~Outbox() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Set under the mutex; otherwise the thread could test the condition, miss the change and
      // then sleep through the notification.
      m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }
  void push(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
  }

private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(m_mutex);
        // The condition is tested again on each wake-up, so a wake-up without a job or a stop does
        // no harm, and a job pushed before the wait began is found.
        m_cv.wait(g, [this] { return m_stop || !m_jobs.empty(); });
        // An empty queue here means that a stop was asked for. Testing the queue and not m_stop is
        // what lets the remaining jobs finish.
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      // Runs without the lock, so others can push meanwhile. Jobs run one after another in the
      // order they were pushed, and a job that sleeps or waits for its receiver delays those
      // behind it.
      job();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  bool m_stop = false;
  // Must stay the last member. Members are initialized in the order they are declared, and the
  // thread uses the mutex, the condition and the queue as soon as it starts.
  std::thread m_thread;
};

// The command line as read by main(). A text that stays empty means the option was not given, and
// startViewer() then leaves it out of the viewer's arguments.
struct Options {
  // 0 means not given; the handle from localchannel::mainWindowHandle() is used then.
  int64_t handle = 0;
  std::string viewer;
  bool noViewer = false;
  bool stay = false;
  std::string ticket, mode, index, brokerHost, brokerPort, ap2pPort, netHost, netPort, token;
  bool transfer = false;
  bool answerAgents = false;
  std::vector<supporter::AgentEntry> agents;
  bool answerInvites = false;
  int32_t inviteAnswer = 0;
  std::string suiteHost, suitePort;
  std::vector<std::string> extra;
};

// Ties the endpoint, the viewer process, the suite watch and stdin together. run() owns the main
// loop, which reads commands and watches the viewer. Messages come in through onMessage(), and
// answers to them leave through the outbox.
class Supporter {
public:
  explicit Supporter(Options options) : m_options(std::move(options)) {}
  int run();

private:
  int64_t onMessage(const ChannelMessage &m);
  void printCopyData(const ChannelMessage &m);
  bool startViewer();
  void stopViewer();
  bool checkViewer();
  void command(const std::string &line);
  bool targetHandle(const std::vector<std::string> &words, size_t index, int64_t &handle);
  int64_t viewerHandle() const;
  void restoreFromSuite(const std::string &ticket, int sessionId);

  Options m_options;
  LocalEndpoint m_endpoint;
  std::unique_ptr<Outbox> m_outbox;
  std::unique_ptr<SuiteWatch> m_suite;
  // Written when the viewer announces its window and read by the threads that send, hence atomic.
  // 0 until then.
  std::atomic<int64_t> m_viewerMainWindow{0};
  // -1 when there is no viewer process, either because none was started or because its end was
  // already collected.
  pid_t m_viewerPid = -1;
  bool m_quit = false;
};

// The signal handler does nothing but set this flag; the main loop sees it and shuts down in its
// normal way.
std::atomic<bool> g_signalled{false};
void onSignal(int) { g_signalled = true; }

// The window the viewer has announced comes first. Before that its process id is used as the
// handle, and 0 tells the caller that there is nobody to send to.
int64_t Supporter::viewerHandle() const {
  int64_t h = m_viewerMainWindow.load();
  if (h != 0) return h;
  return m_viewerPid > 0 ? m_viewerPid : 0;
}

// Prints the message and returns 1 as the result for its sender. Nothing is sent from here
// directly; automatic answers go to the outbox, so this returns without waiting for the viewer.
int64_t Supporter::onMessage(const ChannelMessage &m) {
  if (m.kind != ChannelKind::CopyData) {
    say("recv %s %u wParam=%lld lParam=%lld", channelKindName(m.kind), m.message, static_cast<long long>(m.wParam),
        static_cast<long long>(m.lParam));
    // The connected message carries the viewer's main window in lParam. From then on commands
    // without a handle go there. An invalid handle is ignored and the previous target stays.
    if (m.message == supporter::ViewerConnected && localchannel::isValidHandle(m.lParam))
      m_viewerMainWindow = m.lParam;
    if (m.message == supporter::RequestAgentList && m_options.answerAgents) {
      // The job gets copies of the list and the handle, because it runs after this handler has
      // returned and the message may be gone.
      auto agents = m_options.agents;
      // the list goes to the window that asked: the viewer's invitation dialog
      const int64_t asker = localchannel::isValidHandle(m.lParam) ? m.lParam : 0;
      m_outbox->push([this, agents, asker] {
        const std::vector<uint8_t> payload = supporter::encodeAgentList(agents);
        // to the dialog that asked; when it cannot be reached, to the viewer's
        // main window, which hands the list to its open dialog
        if (asker != 0 && localchannel::sendCopyData(asker, m_endpoint.handle(), supporter::AgentListAck, payload) != 0) {
          say("agent list to %lld: %zu agents", static_cast<long long>(asker), agents.size());
          // The send result was just found to be nonzero, so 1 is passed to report success; the
          // value itself is not kept.
          reportSend("copydata", supporter::AgentListAck, 1);
          return;
        }
        reportSend("copydata", supporter::AgentListAck,
                   localchannel::sendCopyData(viewerHandle(), m_endpoint.handle(), supporter::AgentListAck, payload));
      });
    }
    return 1;
  }
  printCopyData(m);
  if (m.message == supporter::InviteAgent && m_options.answerInvites) {
    supporter::InviteRequest request;
    std::string error;
    // A request that cannot be decoded gets no answer. printCopyData() has already shown the
    // reason.
    if (supporter::decodeInviteRequest(m.payload.data(), m.payload.size(), request, error)) {
      supporter::InviteAnswer answer;
      answer.result = m_options.inviteAnswer;
      // The session index of the request goes back unchanged, so that the answer can be matched to
      // its invitation.
      answer.sessionIndex = request.sessionIndex;
      // The id serves as the name unless the agent list knows it. With "5:desk" in the list, an
      // invitation for "5" is answered with "desk"; without it, with "5".
      answer.agentName = request.agentId;
      for (const auto &a : m_options.agents)
        if (a.id == request.agentId) answer.agentName = a.name;
      m_outbox->push([this, answer] {
        reportSend("copydata", supporter::InviteAgentAck,
                   localchannel::sendCopyData(viewerHandle(), m_endpoint.handle(), supporter::InviteAgentAck,
                                              supporter::encodeInviteAnswer(answer)));
      });
    }
  }
  return 1;
}

// Builds one line per message. Invitations get their decoded fields in addition to the hex dump,
// or the decoding error in their place.
void Supporter::printCopyData(const ChannelMessage &m) {
  std::string line = formatString("recv copydata %u sender=%lld size=%zu", m.message,
                                  static_cast<long long>(m.senderHandle()), m.payload.size());
  std::string error;
  if (m.message == supporter::InviteAgent) {
    supporter::InviteRequest request;
    if (supporter::decodeInviteRequest(m.payload.data(), m.payload.size(), request, error))
      line += formatString(" sessionIndex=%d agentId=%s", request.sessionIndex, request.agentId.c_str());
    else
      line += " error=" + error;
  } else if (m.message == supporter::ThumbnailAnswer) {
    // The answer is readable text, so it is printed instead of the hex dump.
    line += " text=" + supporter::decodeThumbnailAnswer(m.payload.data(), m.payload.size());
    say("%s", line.c_str());
    return;
  }
  // At most 512 bytes are shown, while size= above gives the full length.
  line += " hex=" + toHex(m.payload, 512);
  say("%s", line.c_str());
}

// The suite said the device lost the session and gave a new ticket: the
// restore goes to the viewer, as the agent's main program sends it.
void Supporter::restoreFromSuite(const std::string &ticket, int sessionId) {
  say("suite: restoring session %d with ticket %s", sessionId, maskedSecret(ticket).c_str());
  // Called on the suite watch's thread. Queueing returns at once, so the watch goes on reading
  // while the outbox waits. The delay also holds back other queued answers.
  m_outbox->push([this, ticket] {
    // The device may see the channels go a moment before the viewer has
    // taken the break in; a restore that overtook it would be undone by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestoreSettleMs));
    // Looked up after the delay, so a window announced in the meantime is used.
    const int64_t handle = viewerHandle();
    if (handle == 0) {
      say("error no viewer handle known; restore not sent");
      return;
    }
    reportSend("copydata", supporter::SessionRestore,
               localchannel::sendCopyData(handle, m_endpoint.handle(), supporter::SessionRestore,
                                          supporter::encodeRestoreTicket(ticket)));
  });
}

// Starts the viewer as a child process with this program's handle in its arguments. False when the
// program is not there or the fork fails; a failure of the exec itself shows up later as exit
// status 127 in checkViewer().
bool Supporter::startViewer() {
  std::string path = m_options.viewer;
  if (path.empty()) {
    std::error_code ec;
    // The link leads to this program's own file, so the viewer is found beside it whatever the
    // working directory is. If it cannot be read, the working directory is tried.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    path = (ec ? std::filesystem::path(".") : self.parent_path()) / "tirvalescope";
  }
  // Checked before the fork, while the problem can still be reported with a helpful message.
  if (::access(path.c_str(), X_OK) != 0) {
    say("error viewer not found: %s (give --viewer PATH or --no-viewer)", path.c_str());
    return false;
  }
  std::vector<std::string> args{path};
  // Leaves out the name together with an empty value. A name alone would make the viewer take the
  // next option as its value.
  auto add = [&args](const char *name, const std::string &value) {
    if (value.empty()) return;
    args.push_back(name);
    args.push_back(value);
  };
  add("-T", m_options.ticket);
  add("-M", m_options.mode);
  // The endpoint must be started by now, because its handle is what the viewer sends its messages
  // to.
  add("-H", std::to_string(m_endpoint.handle()));
  add("-A", m_options.index);
  if (m_options.transfer) args.push_back("-transfer");
  add("-serverIP", m_options.brokerHost);
  add("-serverPort", m_options.brokerPort);
  add("-ap2pPort", m_options.ap2pPort);
  add("-netIP", m_options.netHost);
  add("-netPort", m_options.netPort);
  add("-token", m_options.token);
  // The extra arguments come last, after those made from the options.
  for (const auto &a : m_options.extra) args.push_back(a);

  // The printed command line keeps the secrets out.
  std::string shown;
  for (size_t i = 0; i < args.size(); ++i) {
    // A value is secret when the word before it is -T or -token. This looks at the finished list,
    // so it also covers these options among the extra arguments. In "-T abc -M 1" just "abc" is
    // masked.
    bool secret = i > 0 && (args[i - 1] == "-T" || args[i - 1] == "-token");
    shown += (i ? " " : "") + (secret ? maskedSecret(args[i]) : args[i]);
  }
  // The pointers lead into the strings of args, so args must not change from here on. The list is
  // built before the fork because other threads are running, and the child of such a process
  // should do no more than exec, without allocating memory.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    say("error cannot start the viewer: %s", std::strerror(errno));
    return false;
  }
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    // Reached when exec failed. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or be written twice.
    _exit(127);
  }
  m_viewerPid = pid;
  say("viewer started pid=%d command=%s", static_cast<int>(pid), shown.c_str());
  return true;
}

// True while the viewer runs.
bool Supporter::checkViewer() {
  if (m_viewerPid <= 0) return false;
  int status = 0;
  // WNOHANG makes this a quick check: 0 means still running, the pid means it has ended and is now
  // collected.
  pid_t r = ::waitpid(m_viewerPid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == m_viewerPid) {
    if (WIFEXITED(status))
      say("viewer exited status=%d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      say("viewer exited signal=%d", WTERMSIG(status));
  }
  // Also done when waitpid failed. With the pid cleared, the end is printed once and a later call
  // cannot wait for or signal a process id that the system may have given to another process.
  m_viewerPid = -1;
  return false;
}

// Asks with SIGTERM first and lets the viewer close by itself. Does nothing when no viewer is
// running.
void Supporter::stopViewer() {
  if (!checkViewer()) return;
  ::kill(m_viewerPid, SIGTERM);
  // Up to 30 x 100 ms = 3 s. checkViewer() collects the process and prints its status as soon as
  // it ends, and clears the pid, so the loop stops early.
  for (int i = 0; i < 30 && checkViewer(); ++i) ::usleep(100000);
  // Still running after the wait. The blocking waitpid collects the process, so it does not stay
  // behind as a zombie.
  if (checkViewer()) {
    ::kill(m_viewerPid, SIGKILL);
    ::waitpid(m_viewerPid, nullptr, 0);
    say("viewer exited signal=%d", SIGKILL);
    m_viewerPid = -1;
  }
}

// Finds the receiver of a command: the word at index if the line has one, otherwise the viewer. A
// handle that was given but is bad is an error and does not fall back to the viewer, so a typing
// mistake cannot reach the wrong receiver. On false the reason is already printed.
bool Supporter::targetHandle(const std::vector<std::string> &words, size_t index, int64_t &handle) {
  long long h = 0;
  if (index < words.size()) {
    if (!parseInt(words[index], h) || !localchannel::isValidHandle(h)) {
      say("error bad handle: %s", words[index].c_str());
      return false;
    }
    handle = h;
    return true;
  }
  handle = viewerHandle();
  if (handle == 0) {
    say("error no viewer handle known; give one");
    return false;
  }
  return true;
}

// Runs one line from stdin. The number of words and the numeric code are part of the conditions,
// so "restore" without a ticket or "send abc" ends in the unknown-command branch. Errors are
// printed and the program goes on.
void Supporter::command(const std::string &line) {
  std::vector<std::string> w = splitWords(line);
  if (w.empty()) return;
  const std::string &cmd = w[0];
  int64_t handle = 0;
  const int64_t self = m_endpoint.handle();
  long long n = 0;

  if (cmd == "quit") {
    m_quit = true;
  } else if (cmd == "help") {
    say("%s", kUsage);
  } else if (cmd == "restore" && w.size() >= 2) {
    if (!targetHandle(w, 2, handle)) return;
    reportSend("copydata", supporter::SessionRestore,
               localchannel::sendCopyData(handle, self, supporter::SessionRestore,
                                          supporter::encodeRestoreTicket(w[1])));
  } else if (cmd == "send" && w.size() >= 2 && parseInt(w[1], n) && n >= 0 && n <= 0xFFFFFFFFLL) {
    std::vector<uint8_t> payload;
    // The payload is optional, but the handle is the fourth word. To name a handle without a
    // payload write "-", as in "send 1236 - 4711".
    if (w.size() >= 3 && !parseHex(w[2], payload)) {
      say("error bad hex payload");
      return;
    }
    if (!targetHandle(w, 3, handle)) return;
    reportSend("copydata", static_cast<uint32_t>(n),
               localchannel::sendCopyData(handle, self, static_cast<uint32_t>(n), payload));
  } else if ((cmd == "post" || cmd == "sendmsg") && w.size() >= 2 && parseInt(w[1], n) && n >= 0 &&
             n <= 0xFFFFFFFFLL) {
    long long wp = 0, lp = 0;
    // Both parameters default to 0 and must be written out when a handle follows: "post 2140 0 0
    // 4711".
    if ((w.size() >= 3 && !parseInt(w[2], wp)) || (w.size() >= 4 && !parseInt(w[3], lp))) {
      say("error bad parameter");
      return;
    }
    if (!targetHandle(w, 4, handle)) return;
    // A post has just success or failure, shown as 1 or 0. A sent message shows the value that the
    // receiver returned.
    if (cmd == "post")
      reportSend("post", static_cast<uint32_t>(n),
                 localchannel::postMessage(handle, static_cast<uint32_t>(n), wp, lp) ? 1 : 0);
    else
      reportSend("send", static_cast<uint32_t>(n), localchannel::sendMessage(handle, static_cast<uint32_t>(n), wp, lp));
  } else if (cmd == "askkey" || cmd == "badkey") {
    if (!targetHandle(w, 1, handle)) return;
    // These are shortcuts for "post 2140" and "post 2141" with both parameters 0.
    const uint32_t message = cmd == "askkey" ? 2140 : 2141;
    reportSend("post", message, localchannel::postMessage(handle, message, 0, 0) ? 1 : 0);
  } else if (cmd == "thumbnail") {
    if (!targetHandle(w, 1, handle)) return;
    reportSend("copydata", supporter::ThumbnailRequest,
               localchannel::sendCopyData(handle, self, supporter::ThumbnailRequest, {}));
  } else if (cmd == "agents" && w.size() >= 2) {
    std::vector<supporter::AgentEntry> agents;
    if (!parseAgents(w[1], agents)) {
      say("error bad agent list (ID:NAME,...)");
      return;
    }
    if (!targetHandle(w, 2, handle)) return;
    reportSend("copydata", supporter::AgentListAck,
               localchannel::sendCopyData(handle, self, supporter::AgentListAck, supporter::encodeAgentList(agents)));
  } else if (cmd == "answer" && w.size() >= 2 && parseInt(w[1], n)) {
    supporter::InviteAnswer answer;
    answer.result = static_cast<int32_t>(n);
    // The words of the name are joined again with single spaces: "answer 1 front desk" gives
    // "front desk". Without a name it stays empty.
    for (size_t i = 2; i < w.size(); ++i) answer.agentName += (i > 2 ? " " : "") + w[i];
    // The words after the result belong to the name, so no handle can be given. The index lies
    // beyond the words of an ordinary line, which selects the viewer.
    if (!targetHandle(w, 99, handle)) return;
    reportSend("copydata", supporter::InviteAgentAck,
               localchannel::sendCopyData(handle, self, supporter::InviteAgentAck, supporter::encodeInviteAnswer(answer)));
  } else if (cmd == "upload" || cmd == "filehistory") {
    std::map<std::string, std::string> kv;
    for (size_t i = 1; i < w.size(); ++i) {
      // Splits at the first equals sign, so a value may contain others: "subUrl=x?a=1" gives the
      // value "x?a=1".
      size_t eq = w[i].find('=');
      if (eq == std::string::npos) {
        say("error expected key=value: %s", w[i].c_str());
        return;
      }
      // If a key is given twice, the later value counts. Keys that are not read below are ignored
      // without a message.
      kv[w[i].substr(0, eq)] = w[i].substr(eq + 1);
    }
    // A key that is missing or not a number gives 0. Looking up a missing key adds an empty text
    // to the map, which parseInt refuses.
    auto num = [&kv](const char *key) -> int32_t {
      long long v = 0;
      return parseInt(kv[key], v) ? static_cast<int32_t>(v) : 0;
    };
    if (!targetHandle(w, 99, handle)) return;
    if (cmd == "upload") {
      supporter::UploadScreenshotsParams p;
      // Text keys that were not given are sent as empty texts, here and in the file history below.
      p.serverUrl = kv["serverUrl"];
      p.uploadInterval = num("uploadInterval");
      p.sptid = kv["sptid"];
      p.reportnum = num("reportnum");
      p.accesscode = num("accesscode");
      p.starttime = kv["starttime"];
      reportSend("copydata", supporter::StartUploadScreenshots,
                 localchannel::sendCopyData(handle, self, supporter::StartUploadScreenshots,
                                            supporter::encodeUploadScreenshots(p)));
    } else {
      supporter::FileHistoryParams p;
      p.webIP = kv["webIP"];
      p.webPort = num("webPort");
      p.useHttps = num("useHttps");
      p.fullUrl = kv["fullUrl"];
      p.subUrl = kv["subUrl"];
      p.sptid = kv["sptid"];
      p.reportnum = num("reportnum");
      p.accesscode = num("accesscode");
      p.starttime = kv["starttime"];
      reportSend("copydata", supporter::StartUpdateFileHistory,
                 localchannel::sendCopyData(handle, self, supporter::StartUpdateFileHistory,
                                            supporter::encodeFileHistory(p)));
    }
  } else {
    say("error unknown command: %s (try help)", line.c_str());
  }
}

// Starts the parts in the order they depend on each other, runs the main loop and takes them down
// again. Returns 2 when the endpoint or the viewer cannot be started, otherwise 0, whatever status
// the viewer ended with.
int Supporter::run() {
  // Made before the endpoint starts, because the first message may already need the outbox for its
  // answer.
  m_outbox = std::make_unique<Outbox>();
  m_endpoint.setHandler([this](const ChannelMessage &m) { return onMessage(m); });
  try {
    m_endpoint.start(m_options.handle != 0 ? m_options.handle : localchannel::mainWindowHandle());
  } catch (const Exception &e) {
    say("error cannot listen: %s", e.getMessage());
    return 2;
  }
  say("listening handle=%lld path=%s", static_cast<long long>(m_endpoint.handle()), m_endpoint.socketPath().c_str());

  // The endpoint is listening by now, so the viewer can send its first message as soon as it runs.
  if (!m_options.noViewer && !startViewer()) {
    m_endpoint.stop();
    return 2;
  }
  if (!m_options.suiteHost.empty()) {
    long long port = 0;
    // The result needs no check: main() refuses a port outside 1 to 65535 before it gets here.
    parseInt(m_options.suitePort, port);
    m_suite = std::make_unique<SuiteWatch>(
        m_options.suiteHost, static_cast<int>(port),
        [this](const std::string &ticket, int sessionId) { restoreFromSuite(ticket, sessionId); },
        [](const std::string &line) { say("%s", line.c_str()); });
    m_suite->start();
  }

  // Holds the start of a line whose end has not been read yet; one read may bring part of a line
  // or several lines.
  std::string pending;
  bool stdinOpen = true;
  while (!m_quit && !g_signalled) {
    // checkViewer() comes before the test of --stay, so the viewer's end is collected and printed
    // in that case too. With --no-viewer the loop runs until "quit" or a signal.
    if (!m_options.noViewer && !checkViewer() && !m_options.stay) break;
    pollfd p{0, POLLIN, 0};
    // The 200 ms limit is how often the viewer and the flags are looked at while stdin is quiet.
    // After the end of stdin a poll would report it ready at once each time and the loop would
    // spin, so it sleeps instead.
    int r = stdinOpen ? ::poll(&p, 1, 200) : (::usleep(200000), 0);
    if (r <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(0, buf, sizeof(buf));
    if (got <= 0) {
      // A signal interrupted the read; the loop condition then sees the flag.
      if (got < 0 && errno == EINTR) continue;
      // The end of stdin does not end the program, which may be run without any input. A last line
      // without a line end is still carried out.
      stdinOpen = false;
      if (!pending.empty()) command(pending);
      pending.clear();
      continue;
    }
    pending.append(buf, static_cast<size_t>(got));
    size_t nl;
    // After "quit" the lines that were already read are dropped.
    while (!m_quit && (nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      command(line);
    }
  }
  // The watch stops first and the endpoint before the outbox is destroyed, because both of them
  // push jobs to it. The viewer is stopped while the endpoint is still there to take its last
  // messages. Resetting the outbox then runs what is left in the queue.
  if (m_suite) m_suite->stop();
  stopViewer();
  m_endpoint.stop();
  m_outbox.reset();
  m_suite.reset();
  say("quit");
  return 0;
}

// The one-shot sends: print the result, exit 0 when the receiver took it.
int oneShot(const std::vector<std::string> &args, int64_t ownHandle) {
  const std::string &mode = args[0];
  long long handle = 0, code = 0;
  // args[0] is the option itself, so three entries are the least: the option, the handle and one
  // value.
  if (args.size() < 3 || !parseInt(args[1], handle) || !localchannel::isValidHandle(handle))
    return programinfo::badUsage(kProgram, mode + " takes HANDLE and a value");
  int64_t self = ownHandle != 0 ? ownHandle : localchannel::mainWindowHandle();
  int64_t result = 0;
  if (mode == "--send-restore") {
    result = localchannel::sendCopyData(handle, self, supporter::SessionRestore, supporter::encodeRestoreTicket(args[2]));
    reportSend("copydata", supporter::SessionRestore, result);
  } else if (mode == "--send-copydata") {
    std::vector<uint8_t> payload;
    // The code must fit into 32 bits, so the casts below lose nothing. Without a fourth entry the
    // payload is empty.
    if (!parseInt(args[2], code) || code < 0 || code > 0xFFFFFFFFLL ||
        (args.size() >= 4 && !parseHex(args[3], payload)))
      return programinfo::badUsage(kProgram, mode + " takes HANDLE CODE [HEX]");
    result = localchannel::sendCopyData(handle, self, static_cast<uint32_t>(code), payload);
    reportSend("copydata", static_cast<uint32_t>(code), result);
  } else {
    // Both message options share their parsing; the parameters that are left out are 0.
    long long wp = 0, lp = 0;
    if (!parseInt(args[2], code) || code < 0 || code > 0xFFFFFFFFLL || (args.size() >= 4 && !parseInt(args[3], wp)) ||
        (args.size() >= 5 && !parseInt(args[4], lp)))
      return programinfo::badUsage(kProgram, mode + " takes HANDLE MSG [WPARAM [LPARAM]]");
    if (mode == "--post-message") {
      result = localchannel::postMessage(handle, static_cast<uint32_t>(code), wp, lp) ? 1 : 0;
      reportSend("post", static_cast<uint32_t>(code), result);
    } else {
      result = localchannel::sendMessage(handle, static_cast<uint32_t>(code), wp, lp);
      reportSend("send", static_cast<uint32_t>(code), result);
    }
  }
  // For a sent message the result is the receiver's own return value, so a receiver that returns 0
  // also gives exit status 1.
  return result != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> oneShotArgs;
  // Returns the word after the option and moves i onto it, so that the outer loop does not read it
  // as an option. Ends the program with the usage error when there is no such word.
  auto needValue = [&](int &i) -> std::string {
    if (i + 1 >= argc) {
      std::exit(programinfo::badUsage(kProgram, std::string(argv[i]) + " needs a value"));
    }
    return argv[++i];
  };
  // Splits at the last colon: "relay:5901" gives host "relay" and port "5901". Without a colon the
  // port is left as it is, empty at first, and the viewer then gets no port option.
  auto splitHostPort = [](const std::string &v, std::string &host, std::string &port) {
    size_t colon = v.rfind(':');
    if (colon == std::string::npos) {
      host = v;
      return;
    }
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long long n = 0;
    if (a == "--") {
      // Takes the rest of the command line unread, so the viewer's options cannot be mistaken for
      // this program's own.
      for (++i; i < argc; ++i) o.extra.push_back(argv[i]);
    } else if (const programinfo::Request info = programinfo::requestOf(a); info != programinfo::Request::None) {
      return programinfo::answer(info, kProgram, kUsage);
    } else if (a == "--handle") {
      std::string v = needValue(i);
      if (!parseInt(v, n) || !localchannel::isValidHandle(n)) return programinfo::badUsage(kProgram, "bad handle " + v);
      o.handle = n;
    } else if (a == "--viewer") {
      o.viewer = needValue(i);
    } else if (a == "--no-viewer") {
      o.noViewer = true;
    } else if (a == "--stay") {
      o.stay = true;
    } else if (a == "--ticket") {
      o.ticket = needValue(i);
    } else if (a == "--mode") {
      o.mode = needValue(i);
    } else if (a == "--index") {
      o.index = needValue(i);
    } else if (a == "--transfer") {
      o.transfer = true;
    } else if (a == "--broker") {
      splitHostPort(needValue(i), o.brokerHost, o.brokerPort);
    } else if (a == "--ap2p-port") {
      o.ap2pPort = needValue(i);
    } else if (a == "--net") {
      splitHostPort(needValue(i), o.netHost, o.netPort);
    } else if (a == "--token") {
      o.token = needValue(i);
    } else if (a == "--agents") {
      // The list has two uses: it answers requests for agents and supplies the names for answered
      // invitations.
      if (!parseAgents(needValue(i), o.agents)) return programinfo::badUsage(kProgram, "bad agent list (ID:NAME,...)");
      o.answerAgents = true;
    } else if (a == "--invite-answer") {
      std::string v = needValue(i);
      if (!parseInt(v, n)) return programinfo::badUsage(kProgram, "bad invitation answer " + v);
      // A separate flag is needed because 0 is a possible answer and cannot stand for "not given".
      o.answerInvites = true;
      o.inviteAnswer = static_cast<int32_t>(n);
    } else if (a == "--suite") {
      splitHostPort(needValue(i), o.suiteHost, o.suitePort);
      long long port = 0;
      // An empty host and a missing port are refused here. Elsewhere an empty suite host means
      // that no suite is used.
      if (o.suiteHost.empty() || !parseInt(o.suitePort, port) || port <= 0 || port > 65535)
        return programinfo::badUsage(kProgram, "--suite takes HOST:PORT");
    } else if (a == "--send-restore" || a == "--send-copydata" || a == "--send-message" || a == "--post-message") {
      oneShotArgs.push_back(a);
      // Takes the words up to the next one that starts with "--", so that --handle may follow; "-"
      // and "-1" are still taken as values. In "--send-message 4711 2140 --handle 5" two words are
      // taken, i moves on by two, and the next round reads --handle.
      for (int k = i + 1; k < argc && std::string(argv[k]).rfind("--", 0) != 0; ++k, ++i) oneShotArgs.push_back(argv[k]);
    } else {
      return programinfo::unknownOption(kProgram, a);
    }
  }
  // Done after the whole line is read, since --handle may stand behind the send option. These runs
  // start neither an endpoint nor a viewer.
  if (!oneShotArgs.empty()) return oneShot(oneShotArgs, o.handle);

  // The flags are zero, so SA_RESTART is not set and a signal interrupts a waiting read. The main
  // loop then notices the request to stop without waiting for input.
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  Supporter supporter(std::move(o));
  return supporter.run();
}
