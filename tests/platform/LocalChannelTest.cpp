/*
 * Exercises LocalEndpoint and the localchannel functions over real Unix sockets in a temporary
 * folder. A message goes from the sending function through the socket to the endpoint's receive
 * thread, then directly or through a dispatcher into the handler, whose number travels back as the
 * sender's return value. Handlers mostly store what they see in a MessageLog, so a test can
 * compare what arrived with what the sender was told. Because a failed send returns 0 just as a
 * handler may, the tests read lastError() right after a send to tell the two apart.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <deque>
#include <future>

#include "base/Exception.h"
#include "platform/LocalEndpoint.h"
#include "tests/PeerRequirement.h"
#include "tests/platform/ChannelTestSupport.h"

namespace {

using namespace std::chrono_literals;

class LocalChannelTest : public ChannelDirFixture {};

// Builds a record whose header may lie. It encodes a valid Sent record without payload, then
// overwrites the length and kind fields and leaves the vector's size alone. Only the low byte of
// kind is written, so values above 255 would be cut.
std::vector<uint8_t> rawHeader(uint32_t length, uint16_t kind, uint32_t message = 1) {
  ChannelMessage m;
  m.kind = ChannelKind::Sent;
  m.message = message;
  std::vector<uint8_t> r = encodeChannelRecord(m);
  // The length field is little-endian: 24 + 16 = 40 becomes 28 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(length >> (8 * i));
  r[4] = static_cast<uint8_t>(kind);
  return r;
}

// One endpoint and one log serve all four kinds, so the indexes and the final count depend on the
// order of the sends.
TEST_F(LocalChannelTest, AllFourKindsRoundTripWithTheHandlersResult) {
  MessageLog log;
  LocalEndpoint endpoint;
  // 1133 gets 77 and any other number -5, so the returned value shows which message the handler
  // saw, and -5 shows that the sign survives the way back.
  endpoint.setHandler([&log](const ChannelMessage &m) { return log.take(m, m.message == 1133 ? 77 : -5); });
  const int64_t handle = endpoint.start(4242);
  // A nonzero handle is used as given and also names the socket file, which is how senders find
  // the endpoint.
  ASSERT_EQ(handle, 4242);
  EXPECT_EQ(endpoint.socketPath(), m_dir + "/4242.sock");

  // Kind 1: handed over, no result travels back.
  EXPECT_TRUE(localchannel::postMessage(handle, 2140, 1, 2));
  // Kind 2: the handler's result comes back.
  EXPECT_EQ(localchannel::sendMessage(handle, 1133, 3, 12345), 77);
  EXPECT_EQ(localchannel::lastError(), 0);
  // Kind 3: payload and sender arrive, result comes back (negative too).
  std::vector<uint8_t> payload(1024 * 1024);
  // The pattern runs through all 256 byte values because 7 is odd (byte 37 is 259 mod 256 = 3), so
  // lost or shifted pieces show up in the comparison. The payload is the full 1 MiB.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(localchannel::sendCopyData(handle, 999, 32769, payload), -5);

  ASSERT_TRUE(log.waitFor(3));
  // The post is queued before the send on one receive thread, so order holds.
  ChannelMessage posted = log.at(0), sent = log.at(1), copied = log.at(2);
  EXPECT_EQ(posted.kind, ChannelKind::Posted);
  EXPECT_EQ(posted.message, 2140u);
  EXPECT_EQ(posted.wParam, 1);
  EXPECT_EQ(posted.lParam, 2);
  EXPECT_EQ(sent.kind, ChannelKind::Sent);
  EXPECT_EQ(sent.lParam, 12345);
  EXPECT_EQ(copied.kind, ChannelKind::CopyData);
  EXPECT_EQ(copied.senderHandle(), 999);
  EXPECT_EQ(copied.payload, payload);

  // Kind 4 is an answer only: sent to an endpoint it is dropped unhandled.
  ChannelMessage reply;
  // The record is encoded properly, so its kind is the one reason to drop it.
  reply.kind = ChannelKind::Reply;
  reply.message = 5;
  std::vector<uint8_t> answer;
  bool closed = false;
  ASSERT_TRUE(rawExchange(endpoint.socketPath(), encodeChannelRecord(reply), answer, closed));
  // A drop looks like this to the peer: the connection closes and no byte comes back.
  EXPECT_TRUE(closed);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(localchannel::sendMessage(handle, 1, 0, 0), -5);
  // Three messages from before plus the send just above make four; a handled reply record would
  // make five.
  EXPECT_EQ(log.size(), 4u);
}

// The steps share one endpoint and build on each other: it runs without a handler, then with a
// throwing one, then with a working one, and is stopped before the failures are tried.
TEST_F(LocalChannelTest, UnhandledAndFailedSendsReportZero) {
  LocalEndpoint endpoint;
  const int64_t handle = endpoint.start(0);
  // Passing 0 asks for a free handle, so the test can check the range but not the number.
  EXPECT_GE(handle, localchannel::kFirstFreeHandle);
  EXPECT_LE(handle, localchannel::kMaxHandle);
  // No handler: answered with 0.
  EXPECT_EQ(localchannel::sendMessage(handle, 1133, 0, 0), 0);
  // The message was delivered, so the error stays 0 although the result is 0 as well.
  EXPECT_EQ(localchannel::lastError(), 0);

  // A handler that throws is an unhandled message, not a dead endpoint.
  endpoint.setHandler([](const ChannelMessage &) -> int64_t { throw Exception("boom"); });
  EXPECT_EQ(localchannel::sendCopyData(handle, 0, 1, {1, 2}), 0);
  endpoint.setHandler([](const ChannelMessage &) { return int64_t(1); });
  // Getting 1 shows that the receive thread outlived the exception and that a handler can be
  // replaced while the endpoint runs.
  EXPECT_EQ(localchannel::sendCopyData(handle, 0, 1, {1, 2}), 1);

  // Absent endpoint.
  endpoint.stop();
  // Stopping removes the socket file. That is why the next send fails with ENOENT; with the file
  // left behind, connect would report a refused connection instead.
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/" + std::to_string(handle) + ".sock"));
  EXPECT_EQ(localchannel::sendMessage(handle, 1133, 0, 0), 0);
  EXPECT_EQ(localchannel::lastError(), ENOENT);
  EXPECT_FALSE(localchannel::postMessage(handle, 1133, 0, 0));
  EXPECT_EQ(localchannel::sendCopyData(handle, 0, 32769, {1, 0}), 0);

  // Handles outside 1..2^31-1 and oversized payloads are failed sends.
  EXPECT_EQ(localchannel::sendMessage(0, 1, 0, 0), 0);
  EXPECT_EQ(localchannel::lastError(), EINVAL);
  // Cut to 32 bits this handle would be 0, so the range check has to look at the full 64-bit
  // value.
  EXPECT_EQ(localchannel::sendMessage(int64_t(1) << 32, 1, 0, 0), 0);
  EXPECT_EQ(localchannel::sendCopyData(handle, 0, 1, std::vector<uint8_t>(kChannelMaxPayload + 1)), 0);
  // The endpoint is already stopped, so EINVAL in place of ENOENT shows that the size is checked
  // before a connection is tried.
  EXPECT_EQ(localchannel::lastError(), EINVAL);
}

// Each case gets its own connection to the same endpoint, so a case that upset the receive thread
// would also fail the ones after it.
TEST_F(LocalChannelTest, MalformedRecordsAreDroppedAndTheEndpointGoesOn) {
  MessageLog log;
  LocalEndpoint endpoint;
  endpoint.setHandler([&log](const ChannelMessage &m) { return log.take(m, 1); });
  endpoint.start(5151);

  std::vector<uint8_t> truncated = encodeChannelRecord([] {
    ChannelMessage m;
    m.kind = ChannelKind::CopyData;
    m.message = 32769;
    m.payload.assign(100, 'x');
    return m;
  }());
  // The header still announces 24 + 100 = 124 bytes, but only 114 are sent.
  truncated.resize(truncated.size() - 10);

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"length shorter than the header", rawHeader(20, 2)},
      {"length beyond 24 + 1 MiB", rawHeader(24 + 1024 * 1024 + 1, 3)},
      {"length 0xFFFFFFFF", rawHeader(0xFFFFFFFFu, 3)},
      {"length longer than the bytes sent", rawHeader(24 + 16, 3)},
      {"truncated copy-data", truncated},
      {"only half a length field", {24, 0}},
      {"unknown kind", rawHeader(24, 9)},
      {"payload on a sent message", [] {
         // The length is honest here, 24 header bytes plus 2, so the record is refused because a
         // Sent message may not carry a payload.
         std::vector<uint8_t> r = rawHeader(26, 2);
         r.push_back(1);
         r.push_back(2);
         return r;
       }()},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> reply;
    bool closed = false;
    auto started = std::chrono::steady_clock::now();
    // rawExchange shuts down its writing side after the bytes, so the endpoint meets the end of
    // the stream instead of silence. Without that, the truncated cases would run into the read
    // time-out.
    ASSERT_TRUE(rawExchange(endpoint.socketPath(), c.bytes, reply, closed)) << c.what;
    EXPECT_TRUE(closed) << c.what;
    EXPECT_TRUE(reply.empty()) << c.what;
    // Refused at once, not after the read time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
  }
  EXPECT_EQ(log.size(), 0u);
  // The test process is its own peer, hence getpid(). One log line per case is expected.
  EXPECT_EQ(logCount("[LocalChannel] endpoint 5151: record from pid " + std::to_string(::getpid()) + " dropped: "),
            cases.size());
  EXPECT_EQ(logCount("dropped: record length 20 is shorter than the header"), 1u);
  // The three are the header announcing 40 bytes but bringing 24, the shortened copy-data, and the
  // two-byte piece of a length field.
  EXPECT_EQ(logCount("dropped: truncated record"), 3u);
  EXPECT_EQ(localchannel::sendMessage(endpoint.handle(), 1133, 0, 0), 1);
  EXPECT_EQ(log.size(), 1u);
}

// Connections are read one after another on the receive thread, so a silent peer holds up those
// behind it until the endpoint gives up on it.
TEST_F(LocalChannelTest, AStalledSenderDelaysTheEndpointOnlyUntilTheReadTimeOut) {
  MessageLog log;
  LocalEndpoint endpoint;
  endpoint.setHandler([&log](const ChannelMessage &m) { return log.take(m, 9); });
  endpoint.start(6161);

  // Half a record, then silence with the connection left open.
  std::promise<void> connected;
  // The staller needs its own thread because its recv blocks until the endpoint closes the
  // connection.
  std::thread staller([&] {
    std::vector<uint8_t> reply;
    bool closed = false;
    std::vector<uint8_t> half = rawHeader(24, 2);
    // Ten bytes cover the length field but not the 24-byte header, so the endpoint has to keep
    // waiting for the rest.
    half.resize(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, endpoint.socketPath().c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), 10);
    connected.set_value();
    uint8_t b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0);  // the endpoint gives up and closes
    ::close(fd);
    (void)reply;
    (void)closed;
  });
  // The real send must come second. The promise shows that the half record is written, and the
  // pause gives the endpoint time to start reading it.
  connected.get_future().wait();
  std::this_thread::sleep_for(100ms);
  // The 10 s limit has to be longer than the endpoint's read time-out, or this send would give up
  // while still queued behind the staller.
  EXPECT_EQ(localchannel::sendMessage(endpoint.handle(), 1, 0, 0, 10s), 9);
  staller.join();
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(LocalChannelTest, ASenderGivesUpOnAPeerThatNeverAnswers) {
  // A listening socket nobody serves: connect succeeds, no reply ever comes.
  std::filesystem::create_directories(m_dir);
  ::chmod(m_dir.c_str(), 0700);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = m_dir + "/7171.sock";
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  // The kernel completes connections into the listen backlog without an accept, so the sender gets
  // through and then waits for a reply.
  ASSERT_EQ(::listen(fd, 4), 0);

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(localchannel::sendMessage(7171, 1, 0, 0, 300ms), 0);
  // ETIMEDOUT tells a silent peer from an absent one, which gives ENOENT.
  EXPECT_EQ(localchannel::lastError(), ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ::close(fd);
}

TEST_F(LocalChannelTest, HandlesInUseAreRefusedAndLeftoverSocketsReplaced) {
  LocalEndpoint first;
  first.start(8181);
  LocalEndpoint second;
  EXPECT_THROW(second.start(8181), SystemException);
  // Negative handles are refused with the same exception type as a handle in use.
  EXPECT_THROW(second.start(-3), SystemException);
  // The live endpoint was not disturbed by the attempt.
  first.setHandler([](const ChannelMessage &) { return int64_t(4); });
  EXPECT_EQ(localchannel::sendMessage(8181, 1, 0, 0), 4);

  // A socket file of a process that died: bound, then closed.
  {
    // Closing a bound Unix socket does not remove its file, so 9191.sock stays behind with nobody
    // listening. The endpoint has to tell this from the live 8181 above.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = m_dir + "/9191.sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  // The same object starts normally after its two failed attempts.
  EXPECT_EQ(second.start(9191), 9191);
  second.setHandler([](const ChannelMessage &) { return int64_t(5); });
  EXPECT_EQ(localchannel::sendMessage(9191, 1, 0, 0), 5);

  // Two free-number endpoints never share a handle.
  LocalEndpoint a, b;
  // Both endpoints are running when the handles are compared, so the order in which the arguments
  // are evaluated does not matter.
  EXPECT_NE(a.start(0), b.start(0));
}

TEST_F(LocalChannelTest, TheChannelFolderIsPrivate) {
  std::filesystem::create_directories(m_dir);
  ::chmod(m_dir.c_str(), 0777);
  // This call does the work: it tightens an existing folder from 0777 to 0700 and does not merely
  // return the path.
  EXPECT_EQ(localchannel::directory(), m_dir);
  struct stat st{};
  ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symbolic link in place of the folder is refused.
  std::string link = m_root + "/link";
  // The link leads to a folder that was just accepted, so the refusal is due to the link itself.
  std::filesystem::create_directory_symlink(m_dir, link);
  ::setenv("PLOVERNEST_CHANNEL_DIR", link.c_str(), 1);
  EXPECT_THROW(localchannel::directory(), SystemException);
  // The send function turns the folder's exception into an ordinary failed send, with 0 as result
  // and an error set.
  EXPECT_EQ(localchannel::sendMessage(1234, 1, 0, 0), 0);
  EXPECT_NE(localchannel::lastError(), 0);
}

// Someone else's folder: only root can arrange that here.
TEST_F(LocalChannelTest, AChannelFolderOfAnotherUserIsRefused) {
  TIRV_REQUIRE_PEER(::geteuid() == 0, "needs root to give the folder to another user");
  std::string foreign = m_root + "/foreign";
  std::filesystem::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  ::setenv("PLOVERNEST_CHANNEL_DIR", foreign.c_str(), 1);
  EXPECT_THROW(localchannel::directory(), SystemException);
  LocalEndpoint e;
  // Starting an endpoint applies the same ownership rule, so no socket is offered in a folder that
  // another user controls.
  EXPECT_THROW(e.start(1111), SystemException);
}

TEST_F(LocalChannelTest, PeersOfAnotherUserAreRefused) {
  TIRV_REQUIRE_PEER(::geteuid() == 0, "needs root to act as a second user");
  MessageLog log;
  LocalEndpoint endpoint;
  endpoint.setHandler([&log](const ChannelMessage &m) { return log.take(m, 1); });
  endpoint.start(3131);
  // Let the other user reach the socket, so that only the credential check
  // stands in its way.
  ::chmod(m_root.c_str(), 0711);
  ::chmod(m_dir.c_str(), 0711);
  ::chmod(endpoint.socketPath().c_str(), 0777);

  // Only the calling thread exists in the child, so the endpoint goes on serving in the parent.
  // The child leaves with _exit so that no destructors or test code run twice.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, endpoint.socketPath().c_str(), sizeof(addr.sun_path) - 1);
    // The exit codes name the step that failed: 3 for changing the user, 4 for connecting, 6 for
    // getting a reply. A connection that cannot be made is a failure here, since it would leave
    // the credential check untested.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) _exit(4);
    ChannelMessage m;
    m.kind = ChannelKind::Sent;
    m.message = 2141;
    std::vector<uint8_t> r = encodeChannelRecord(m);
    // Refused: either the write already meets a closed connection, or the
    // connection closes without a reply.
    if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size())) _exit(0);
    uint8_t b[64];
    ssize_t n = ::recv(fd, b, sizeof(b), 0);
    _exit(n <= 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log.size(), 0u);
  ::chmod(m_dir.c_str(), 0700);
}

// A dispatcher that keeps tasks for the test thread, like a UI event loop.
class TaskQueue {
public:
  // Called from the endpoint's side while the test thread waits in take(); m_mutex guards the
  // queue between them.
  void push(std::function<void()> task) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_tasks.push_back(std::move(task));
    m_cv.notify_all();
  }
  // Moves the oldest task out and hands it to the caller, who may run or destroy it. After the
  // time-out the returned function is empty.
  std::function<void()> take(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> g(m_mutex);
    if (!m_cv.wait_for(g, timeout, [&] { return !m_tasks.empty(); })) return nullptr;
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return task;
  }
  bool runOne() {
    std::function<void()> task = take();
    if (!task) return false;
    // The lock is already released here, so a task may take its time while others are pushed.
    task();
    return true;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_tasks;
};

// The test thread plays the UI thread: nothing is handled until it takes a task from the queue.
TEST_F(LocalChannelTest, TheHandlerRunsWhereTheDispatcherPutsIt) {
  MessageLog log;
  TaskQueue ui;
  LocalEndpoint endpoint;
  endpoint.setDispatcher([&ui](std::function<void()> task) { ui.push(std::move(task)); });
  endpoint.setHandler([&log](const ChannelMessage &m) { return log.take(m, static_cast<int64_t>(m.message) * 2); });
  const int64_t handle = endpoint.start(0);

  // The send blocks until its task has run on this thread, so it has to be made from another one.
  auto reply = std::async(std::launch::async, [handle] { return localchannel::sendMessage(handle, 21, 0, 0); });
  ASSERT_TRUE(ui.runOne());
  EXPECT_EQ(reply.get(), 42);
  EXPECT_EQ(log.threadAt(0), std::this_thread::get_id());

  // While one sent message waits for the "UI", further messages still come in.
  auto slow = std::async(std::launch::async, [handle] { return localchannel::sendMessage(handle, 1, 0, 0); });
  auto fast = std::async(std::launch::async, [handle] {
    std::this_thread::sleep_for(100ms);
    return localchannel::sendCopyData(handle, 0, 2, {});
  });
  ASSERT_TRUE(ui.runOne());
  ASSERT_TRUE(ui.runOne());
  // The handler doubles the message number, giving 2 and 4. Their sum is 6 whichever task came
  // first.
  EXPECT_EQ(slow.get() + fast.get(), 6);

  // A task the owner drops leaves its sender with a failed send at once.
  auto dropped = std::async(std::launch::async, [handle] { return localchannel::sendMessage(handle, 5, 0, 0); });
  std::function<void()> task = ui.take();
  ASSERT_TRUE(task);
  auto started = std::chrono::steady_clock::now();
  // Destroying the task unrun is what releases the waiting sender, so whoever discards tasks must
  // really destroy them.
  task = nullptr;
  EXPECT_EQ(dropped.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // Stopping with a task outstanding does not wait for it; run later, the
  // task finds no handler and answers 0.
  auto late = std::async(std::launch::async, [handle] { return localchannel::sendMessage(handle, 6, 0, 0); });
  task = ui.take();
  ASSERT_TRUE(task);
  // Stopping comes before the task is run, so the task must stay callable after the endpoint has
  // let go of its handler.
  endpoint.stop();
  task();
  EXPECT_EQ(late.get(), 0);
  // The three are messages 21, 1 and 2; the dropped 5 and the late 6 did not reach the handler.
  EXPECT_EQ(log.size(), 3u);
}

}  // namespace
