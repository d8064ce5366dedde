/*
 * Delivers each message over its own connection to the socket named after the target handle, and
 * turns a failed send into result 0 plus an errno value kept per thread. The public send functions
 * only fill in a ChannelMessage; transact() then checks it, resolves the path, connects, verifies
 * the peer's user, writes the record and, unless the message is posted, reads the reply. Resolving
 * a path also creates and checks the channel folder, so each send repeats that check. The sender
 * class at the end forwards to the free functions.
 */
#include "platform/LocalChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "platform/ChannelSocket.h"

namespace localchannel {

using detail::Clock;
using detail::UniqueFd;

namespace {

// Per thread, so that a send on another thread cannot overwrite the reason before the caller reads
// it.
thread_local int t_lastError = 0;

// A variable that is set but empty counts as unset and falls through to the next choice.
std::string configuredDirectory() {
  const char *dir = std::getenv("PLOVERNEST_CHANNEL_DIR");
  if (dir != nullptr && *dir != 0) return dir;
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != 0) return std::string(runtime) + "/plovernest";
  return "/tmp/plovernest-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

// Creates the missing folders of the path, each with mode 0700.
void createMissing(const std::string &path) {
  // Starts at 1 to skip the leading slash. For /tmp/plovernest-1000 it tries /tmp at position 4,
  // where EEXIST is fine, then the whole path at position 20.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw SystemException(formatString("cannot create the channel folder %s", part.c_str()), errno);
  }
}

// The folder must be a real folder of ours that nobody else can use: another
// user who made it first could otherwise read every message.
void makeSafe(const std::string &path) {
  // Owner and mode are checked and changed through this one descriptor, so all steps concern the
  // same folder even if the path is renamed meanwhile. O_NOFOLLOW makes a symbolic link as last
  // component fail here.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid())
    throw SystemException(formatString("cannot open the channel folder %s", path.c_str()), errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0)
    throw SystemException(formatString("cannot inspect the channel folder %s", path.c_str()), errno);
  if (st.st_uid != ::geteuid())
    throw SystemException(formatString("the channel folder %s belongs to another user", path.c_str()), EPERM);
  // The mask picks the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and is
  // not touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    throw SystemException(formatString("cannot restrict the channel folder %s", path.c_str()), errno);
}

int64_t fail(int error) {
  t_lastError = error;
  return 0;
}

// One message: connect, hand over the record and, when a reply is wanted,
// read it. Returns the reply's result (1 for a posted message), or 0 with
// t_lastError set.
int64_t transact(int64_t handle, const ChannelMessage &message, std::chrono::milliseconds timeout) {
  t_lastError = 0;
  if (!isValidHandle(handle)) return fail(EINVAL);
  // encodeChannelRecord() throws for an oversized payload; checking first makes it an ordinary
  // failed send.
  if (message.payload.size() > kChannelMaxPayload) return fail(EINVAL);
  std::vector<uint8_t> record = encodeChannelRecord(message);

  std::string path;
  try {
    path = socketPath(handle);
  } catch (const SystemException &e) {
    // A code of 0 would read as success in lastError(), so EPERM takes its place.
    return fail(e.errorCode() != 0 ? e.errorCode() : EPERM);
  }
  sockaddr_un addr{};
  socklen_t addrLen = 0;
  if (!detail::makeAddress(path, addr, addrLen)) return fail(ENAMETOOLONG);

  // Set before connecting, so a connect that takes 2 of 5 seconds leaves 3 for writing and for the
  // handler's reply together.
  const auto deadline = Clock::now() + timeout;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errno);
  // Bounds a connect to a peer whose backlog is full.
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), addrLen);
  } while (r != 0 && errno == EINTR);
  // A connect that runs into the send time-out reports EAGAIN or EINPROGRESS, which callers should
  // see as a time-out.
  if (r != 0) return fail(errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno);

  uid_t uid = 0;
  pid_t pid = 0;
  // Must come before the write, so that a process of another user listening at the path gets no
  // message bytes.
  if (!detail::peerCredentials(fd.get(), uid, pid) || uid != ::geteuid()) return fail(EPERM);

  if (int e = detail::writeFully(fd.get(), record.data(), record.size(), deadline)) return fail(e);
  if (message.kind == ChannelKind::Posted) return 1;

  uint8_t reply[kChannelLengthFieldSize + kChannelHeaderSize];
  if (int e = detail::readFully(fd.get(), reply, kChannelLengthFieldSize, deadline))
    return fail(e == ECONNRESET ? EPROTO : e);
  uint32_t length = loadLe32(reply);
  // Replies carry no payload, so only 24 is accepted; the second read then exactly fills the
  // 28-byte buffer.
  if (length != kChannelHeaderSize) return fail(EPROTO);
  if (int e = detail::readFully(fd.get(), reply + kChannelLengthFieldSize, kChannelHeaderSize, deadline))
    return fail(e == ECONNRESET ? EPROTO : e);
  ChannelMessage answer;
  size_t consumed = 0;
  std::string error;
  // The reply must repeat the request's message number, or its result is not taken as the answer.
  if (parseChannelRecord(reply, sizeof(reply), answer, consumed, error) != ChannelParse::Ok ||
      answer.kind != ChannelKind::Reply || answer.message != message.message)
    return fail(EPROTO);
  return answer.result();
}

}  // namespace

bool isValidHandle(int64_t handle) { return handle > 0 && handle <= kMaxHandle; }

int64_t mainWindowHandle() { return static_cast<int64_t>(::getpid()); }

// Trailing slashes are dropped because an open of "link/" would follow the link despite
// O_NOFOLLOW; a lone "/" stays.
std::string directory() {
  std::string dir = configuredDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  createMissing(dir);
  makeSafe(dir);
  return dir;
}

std::string socketPath(int64_t handle) { return directory() + "/" + std::to_string(handle) + ".sock"; }

// True means the socket took the bytes; the endpoint may still drop the record, and no word of
// that comes back.
bool postMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam,
                 std::chrono::milliseconds timeout) {
  ChannelMessage m;
  m.kind = ChannelKind::Posted;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  return transact(handle, m, timeout) != 0;
}

// A result of 0 may be the handler's own answer; lastError() is 0 in that case and nonzero after a
// failed send.
int64_t sendMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam,
                    std::chrono::milliseconds timeout) {
  ChannelMessage m;
  m.kind = ChannelKind::Sent;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  return transact(handle, m, timeout);
}

int64_t sendCopyData(int64_t handle, int64_t senderHandle, uint32_t code, const std::vector<uint8_t> &data,
                     std::chrono::milliseconds timeout) {
  ChannelMessage m;
  m.kind = ChannelKind::CopyData;
  m.message = code;
  m.wParam = senderHandle;
  m.payload = data;
  return transact(handle, m, timeout);
}

int lastError() { return t_lastError; }

}  // namespace localchannel

bool LocalChannelSender::postMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam) {
  return localchannel::postMessage(handle, message, wParam, lParam);
}

int64_t LocalChannelSender::sendMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam) {
  return localchannel::sendMessage(handle, message, wParam, lParam);
}

int64_t LocalChannelSender::sendCopyData(int64_t handle, int64_t senderHandle, uint32_t code,
                                         const std::vector<uint8_t> &data) {
  return localchannel::sendCopyData(handle, senderHandle, code, data);
}

// Must be called on the thread that did the send, and before its next one, which clears the value.
int LocalChannelSender::lastError() { return localchannel::lastError(); }

LocalChannelSender &LocalChannelSender::instance() {
  static LocalChannelSender sender;
  return sender;
}
