/*
 * Receives channel messages on a thread of its own and hands each on as a task that runs the
 * handler and sends the reply. start() binds the socket, creates a wake pipe and launches run(),
 * which accepts connections one at a time and passes them to serve(). serve() checks the peer,
 * reads and parses one record, and gives the task to the dispatcher or runs it itself. Tasks may
 * outlive the endpoint, so they hold the handler state through a shared pointer and not through
 * the object. stop() marks that state closed, wakes the thread, joins it and only then closes the
 * descriptors.
 */
#include "platform/LocalEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "platform/ChannelSocket.h"
#include "platform/LocalChannel.h"
#include "base/log/AppLog.h"

using localchannel::detail::Clock;
using localchannel::detail::UniqueFd;

// State that queued tasks share with the endpoint; the mutex guards both fields. Once closed is
// set, a task that has not yet fetched its handler runs with none.
struct LocalEndpoint::Shared {
  std::mutex mutex;
  Handler handler;
  bool closed = false;
};

namespace {

// A reply is 28 bytes into an idle local socket; it either goes at once or
// the sender has given up.
constexpr std::chrono::milliseconds kReplyWriteTimeout{1000};

// Runs one message on the owner's thread and answers it when asked to.
void runTask(const LocalEndpoint::Handler &handler, const ChannelMessage &message, UniqueFd *connection) {
  // Stays 0 when there is no handler or it throws a std::exception. The reply is still sent, so
  // the sender gets a 0 result at once and does not wait for its time-out.
  int64_t result = 0;
  if (handler) {
    try {
      result = handler(message);
    } catch (const std::exception &e) {
      writeAppLog("[LocalChannel] handler of message %u failed: %s", message.message, e.what());
    }
  }
  // Posted messages come with a null connection and end here.
  if (connection == nullptr || !connection->valid()) return;
  ChannelMessage reply;
  reply.kind = ChannelKind::Reply;
  reply.message = message.message;
  reply.lParam = result;
  std::vector<uint8_t> bytes = encodeChannelRecord(reply);
  // The outcome is not looked at: the handler has already run, and a sender that gave up needs no
  // answer.
  localchannel::detail::writeFully(connection->get(), bytes.data(), bytes.size(), Clock::now() + kReplyWriteTimeout);
  connection->reset();
}

}  // namespace

LocalEndpoint::LocalEndpoint() : m_shared(std::make_shared<Shared>()) {}

LocalEndpoint::~LocalEndpoint() { stop(); }

// Takes effect for queued tasks too, since a task fetches the handler when it runs and not when
// its message arrives.
void LocalEndpoint::setHandler(Handler handler) {
  std::lock_guard<std::mutex> g(m_shared->mutex);
  m_shared->handler = std::move(handler);
}

void LocalEndpoint::setDispatcher(Dispatcher dispatcher) { m_dispatcher = std::move(dispatcher); }

// Returns false when the handle is taken and throws on other failures, so start() can try another
// number only in the first case. The members are set only after listen() succeeds.
bool LocalEndpoint::bindAt(int64_t handle) {
  std::string path = localchannel::socketPath(handle);
  sockaddr_un addr{};
  socklen_t addrLen = 0;
  if (!localchannel::detail::makeAddress(path, addr, addrLen))
    throw SystemException(formatString("channel socket path too long: %s", path.c_str()), ENAMETOOLONG);

  // Two passes at most: the first may find and remove a dead socket file, the second binds again.
  // If the address is taken once more, another process got there first and the handle counts as in
  // use.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw SystemException("cannot create the channel socket", errno);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), addrLen) == 0) {
      if (::listen(fd.get(), 32) != 0) {
        // Saved first because unlink may overwrite errno.
        int e = errno;
        ::unlink(path.c_str());
        throw SystemException(formatString("cannot listen at %s", path.c_str()), e);
      }
      struct stat st{};
      // Remembered so that stop() can tell this socket file from one put at the same path later.
      // If stat fails the value is 0, and stop() then leaves the file in place.
      m_socketInode = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
      m_listenFd = fd.release();
      m_handle = handle;
      m_path = path;
      return true;
    }
    if (errno != EADDRINUSE) throw SystemException(formatString("cannot bind %s", path.c_str()), errno);
    if (attempt > 0) return false;
    // Someone's socket file: in use when it answers, left behind by a dead
    // process when it refuses. A probe that closes at once costs the owner
    // nothing (an empty connection is not a record).
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) throw SystemException("cannot create the channel socket", errno);
    // Limits the probe to one second when the owner's backlog is full. Such a time-out is not
    // ECONNREFUSED, so the handle counts as in use.
    timeval tv{1, 0};
    ::setsockopt(probe.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (::connect(probe.get(), reinterpret_cast<sockaddr *>(&addr), addrLen) == 0 || errno != ECONNREFUSED)
      return false;
    ::unlink(path.c_str());
  }
  return false;
}

int64_t LocalEndpoint::start(int64_t handle) {
  // Running means that the thread is joinable, so an endpoint whose receive loop ended on an error
  // still counts until stop() joins it.
  if (isRunning()) throw SystemException("the channel endpoint is already running", EBUSY);
  if (handle != 0 && !localchannel::isValidHandle(handle))
    throw SystemException(formatString("invalid channel handle %lld", static_cast<long long>(handle)), EINVAL);

  {
    // A restarted endpoint serves its handler again.
    std::lock_guard<std::mutex> g(m_shared->mutex);
    if (m_shared->closed) {
      auto fresh = std::make_shared<Shared>();
      fresh->handler = m_shared->handler;
      m_shared = fresh;
    }
  }

  if (handle != 0) {
    if (!bindAt(handle))
      throw SystemException(formatString("channel handle %lld is in use", static_cast<long long>(handle)), EADDRINUSE);
  } else {
    std::random_device seed;
    std::mt19937_64 random(seed());
    // Picks from 4194304 to 2147483647, both included. A number in use costs one of the 64
    // attempts, while an exception from bindAt() ends the search.
    std::uniform_int_distribution<int64_t> pick(localchannel::kFirstFreeHandle, localchannel::kMaxHandle);
    bool bound = false;
    for (int attempt = 0; attempt < 64 && !bound; ++attempt) bound = bindAt(pick(random));
    if (!bound) throw SystemException("no free channel handle", EADDRINUSE);
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_path.c_str());
    throw SystemException("cannot create the channel wake pipe", e);
  }
  // Descriptors, handle and path must be in place before the thread starts, because run() and
  // serve() read them without a lock.
  m_wakeRead = pipeFds[0];
  m_wakeWrite = pipeFds[1];
  m_thread = std::thread([this] { run(); });
  return m_handle;
}

// Can be called repeatedly: a later call finds no thread, descriptors at -1 and an empty path. It
// must not run on the receive thread, which cannot join itself; without a dispatcher, that rules
// out calling it from a handler.
void LocalEndpoint::stop() {
  {
    // Closed is set before the thread is woken, so tasks still queued find no handler even if they
    // run after the owner is gone.
    std::lock_guard<std::mutex> g(m_shared->mutex);
    m_shared->closed = true;
  }
  if (m_thread.joinable()) {
    char b = 1;
    ssize_t w;
    do {
      // Nothing reads this byte, so the pipe stays readable. That way it ends a read in progress
      // inside serve() and then also the poll in run().
      w = ::write(m_wakeWrite, &b, 1);
    } while (w < 0 && errno == EINTR);
    // Must precede the closing below: the thread uses these descriptors until it returns, and a
    // closed number could be reused for something else.
    m_thread.join();
  }
  for (int *fd : {&m_listenFd, &m_wakeRead, &m_wakeWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!m_path.empty()) {
    // Remove the socket file only when it is still ours.
    struct stat st{};
    if (::stat(m_path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == m_socketInode)
      ::unlink(m_path.c_str());
    m_path.clear();
  }
}

void LocalEndpoint::run() {
  for (;;) {
    pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      writeAppLog("[LocalChannel] endpoint %lld stopped: %s", static_cast<long long>(m_handle),
                  lastSystemErrorText().c_str());
      return;
    }
    // Looked at before the listening socket, so a stop wins over connections that are still
    // waiting.
    if (p[1].revents != 0) return;
    if (p[0].revents == 0) continue;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      // The connection stays in the backlog, so the listening socket would be ready again at once.
      // The pause polls only the wake pipe, which lets stop() cut it short.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        writeAppLog("[LocalChannel] endpoint %lld cannot accept: %s", static_cast<long long>(m_handle),
                    lastSystemErrorText().c_str());
        ::poll(p + 1, 1, 100);  // let resources come back instead of spinning
        continue;
      }
      writeAppLog("[LocalChannel] endpoint %lld stopped: %s", static_cast<long long>(m_handle),
                  lastSystemErrorText().c_str());
      return;
    }
    serve(fd);
  }
}

// Takes ownership of the descriptor; each early return closes it, which a sender waiting for a
// reply sees as a failed send.
void LocalEndpoint::serve(int connectionFd) {
  UniqueFd conn(connectionFd);
  const long long self = static_cast<long long>(m_handle);
  uid_t uid = 0;
  pid_t pid = 0;
  if (!localchannel::detail::peerCredentials(conn.get(), uid, pid)) {
    writeAppLog("[LocalChannel] endpoint %lld: peer credentials unreadable, connection dropped", self);
    return;
  }
  if (uid != ::geteuid()) {
    writeAppLog("[LocalChannel] endpoint %lld: connection from uid %u (pid %d) refused", self,
                static_cast<unsigned>(uid), static_cast<int>(pid));
    return;
  }

  // One deadline for both reads: if the length field takes 3 of the 5 seconds, the rest has 2.
  const auto deadline = Clock::now() + kReadTimeout;
  std::vector<uint8_t> record(kChannelLengthFieldSize);
  size_t got = 0;
  int e = localchannel::detail::readFully(conn.get(), record.data(), kChannelLengthFieldSize, deadline, m_wakeRead,
                                          &got);
  if (e == ECANCELED) return;
  // With 1 to 3 bytes received the peer broke off inside the length field, and that is logged
  // below as truncated.
  if (e == ECONNRESET && got == 0) return;  // a probe, or a sender that changed its mind
  if (e != 0) {
    writeAppLog("[LocalChannel] endpoint %lld: record from pid %d dropped: %s", self, static_cast<int>(pid),
                e == ECONNRESET ? "truncated record" : e == ETIMEDOUT ? "record not delivered in time" : strerror(e));
    return;
  }
  uint32_t length = loadLe32(record.data());
  std::string error = checkChannelRecordLength(length);
  if (!error.empty()) {
    writeAppLog("[LocalChannel] endpoint %lld: record from pid %d dropped: %s", self, static_cast<int>(pid),
                error.c_str());
    return;
  }
  // The length excludes its own field: a value of 124 means 24 header bytes and 100 of payload, in
  // a buffer of 128.
  record.resize(kChannelLengthFieldSize + length);
  e = localchannel::detail::readFully(conn.get(), record.data() + kChannelLengthFieldSize, length, deadline,
                                      m_wakeRead);
  if (e == ECANCELED) return;
  if (e != 0) {
    writeAppLog("[LocalChannel] endpoint %lld: record from pid %d dropped: %s", self, static_cast<int>(pid),
                e == ECONNRESET ? "truncated record" : e == ETIMEDOUT ? "record not delivered in time" : strerror(e));
    return;
  }

  auto message = std::make_shared<ChannelMessage>();
  size_t consumed = 0;
  // The buffer holds all the bytes the length announced, so Incomplete is as final as Malformed
  // here; no more will be read.
  if (parseChannelRecord(record.data(), record.size(), *message, consumed, error) != ChannelParse::Ok) {
    writeAppLog("[LocalChannel] endpoint %lld: record from pid %d dropped: %s", self, static_cast<int>(pid),
                error.empty() ? "incomplete record" : error.c_str());
    return;
  }
  if (message->kind == ChannelKind::Reply) {
    writeAppLog("[LocalChannel] endpoint %lld: unexpected reply record from pid %d dropped", self,
                static_cast<int>(pid));
    return;
  }

  // A posted message needs no answer: the sender is released at once.
  std::shared_ptr<UniqueFd> answer;
  // std::function needs a copyable task and UniqueFd can only be moved, hence the shared pointer.
  // When the last copy of an unrun task goes, the connection closes and the sender stops waiting.
  if (message->kind != ChannelKind::Posted) answer = std::make_shared<UniqueFd>(conn.release());
  // Closes the connection of a posted message; for the other kinds conn is already empty after
  // release().
  conn.reset();

  // The task captures this pointer and not the endpoint, so it can run after the endpoint is
  // destroyed.
  std::shared_ptr<Shared> shared = m_shared;
  std::function<void()> task = [shared, message, answer] {
    Handler handler;
    {
      // The lock covers only the copy. Running the handler under it would deadlock as soon as the
      // handler called setHandler().
      std::lock_guard<std::mutex> g(shared->mutex);
      if (!shared->closed) handler = shared->handler;
    }
    runTask(handler, *message, answer.get());
  };
  // Read without a lock, which is why the dispatcher has to be set before start().
  if (m_dispatcher) {
    try {
      m_dispatcher(std::move(task));
    } catch (const std::exception &ex) {
      writeAppLog("[LocalChannel] endpoint %lld: message %u not dispatched: %s", self, message->message, ex.what());
    }
  } else {
    task();
  }
}
