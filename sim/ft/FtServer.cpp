/*
 * Plays the phone's end of the file-transfer protocol on a real folder and misbehaves when told
 * to. accept() turns a relay socket into a Session with its own thread; run() does the key
 * exchange there and hands one request byte at a time to serve() until that returns false. Paths
 * in requests go through resolve(), which maps them into the served folder. command() sets
 * switches that the running sessions read as they work. m_mutex guards the session list, the
 * stopping flag and the refused name, and m_cv wakes waiting sessions. attachFtServer() ties the
 * server to a DeviceServer.
 */
#include "sim/ft/FtServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "filetransfer/FileDataPipeline.h"
#include "filetransfer/FtWire.h"
#include "filetransfer/blastsock.h"
#include "sim/device/EventLog.h"
#include "sim/net/PeerSocket.h"

namespace fs = std::filesystem;
using namespace ftwire;

namespace devsim {

// Owned by m_sessions through a unique_ptr, so the raw pointer given to the thread stays valid
// while the list changes. The session's thread does the protocol work; other threads only abort or
// reset the socket, read done and join.
struct FtServer::Session {
  int id = 0;
  uint16_t joinCode = 0;
  blastsock sock;
  std::string cwd;  // device path
  // Set at the first request of the connection, whatever it is, so the choice of transfer is made
  // once and never revisited.
  bool kindKnown = false;
  // True when this connection claimed a pending transfer notice. It changes how a create-folder
  // request is read.
  bool transfer = false;
  std::thread thread;
  std::atomic<bool> done{false};
};

namespace {

// File data move between the disk and the socket in batches of this many
// bytes (a whole number of pieces).
constexpr size_t kBatch = 16 * kBlockSize;
// A phone moves a large file with its disk and its encryption overlapped;
// the misbehaving switches keep the plain loops, which they steer.
constexpr uint64_t kPipelineFrom = 1 << 20;

// Reads up to n bytes; fewer only at the end of the file. -1 on an error.
ssize_t readUpTo(int fd, uint8_t *out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

// Closes the descriptor on every way out of serve(), which has many early returns during a
// transfer.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Trailing slashes go because resolve() compares paths with the mount and cuts them at its length:
// "/sdcard/" becomes "/sdcard". A lone "/" is kept.
FtServer::FtServer(FtServerConfig config, EventLog &events) : m_config(std::move(config)), m_events(events) {
  while (m_config.mount.size() > 1 && m_config.mount.back() == '/') m_config.mount.pop_back();
  // Copied out of the config because "ft complete" changes it while session threads read it.
  m_useComplete = m_config.useComplete;
}

// The session threads use this object's members, so they must be joined before any member is
// destroyed.
FtServer::~FtServer() { stop(); }

// Takes over the connection by duplicating its descriptor and dropping the PeerSocket, so the
// blastsock holds the only one left here. The lock is held until the thread is stored in the
// session; otherwise stop() or a later accept() could see a session whose thread cannot be joined
// yet.
void FtServer::accept(std::unique_ptr<PeerSocket> socket, uint16_t joinCode) {
  int fd = ::dup(socket->fd());
  socket.reset();
  if (fd < 0) return;
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_stopping) {
    ::close(fd);
    return;
  }
  // Reap finished sessions.
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if ((*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = m_sessions.erase(it);
    } else {
      ++it;
    }
  }
  auto s = std::make_unique<Session>();
  s->id = m_nextId++;
  s->joinCode = joinCode;
  s->cwd = m_config.mount;
  s->sock.adopt(fd);
  Session *raw = s.get();
  m_sessions.push_back(std::move(s));
  raw->thread = std::thread([this, raw] { run(raw); });
}

// The list is swapped out and the threads are joined without the lock, because a session may need
// m_mutex to finish. The flag and the notify end the timed and untimed waits, and abort() ends
// blocked socket calls. All sockets are aborted before the first join, so no session holds up
// another. A second call finds an empty list and does nothing.
void FtServer::stop() {
  std::list<std::unique_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stopping = true;
    sessions.swap(m_sessions);
  }
  m_cv.notify_all();
  for (auto &s : sessions) s->sock.abort();
  for (auto &s : sessions)
    if (s->thread.joinable()) s->thread.join();
}

size_t FtServer::connectionCount() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return size_t(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto &s) { return !s->done; }));
}

std::string FtServer::help() {
  return "ft short on|off, ft lie N, ft hostile on|off, ft stall MS, ft cancel [N], ft killafter BYTES, "
         "ft complete on|off, ft slowread BPS, ft slowsend BPS, ft stopread BYTES, ft refuse NAME|off, ft free BYTES|off, "
         "ft drop, ft status";
}

// Each branch stores a switch and answers "ok". A missing or malformed number makes stoi or stoll
// throw, which ends in the help text at the bottom, as an unknown command does. Numbers are mostly
// clamped at 0, which means off; "lie" may be negative, so that sizes can be understated too.
std::string FtServer::command(const std::string &args) {
  std::istringstream in(args);
  std::string what, value;
  in >> what >> value;
  auto onOff = [&](std::atomic<bool> &flag) -> std::string {
    if (value == "on" || value == "1") flag = true;
    else if (value == "off" || value == "0") flag = false;
    else return "error: ft " + what + " on|off";
    return "ok";
  };
  try {
    if (what == "short") return onOff(m_short);
    if (what == "hostile") return onOff(m_hostile);
    if (what == "lie") return m_lie = std::stoll(value), "ok";
    if (what == "stall") {
      m_stallMs = std::max(0, std::stoi(value));
      m_cv.notify_all();
      return "ok";
    }
    if (what == "cancel") return m_cancel = value.empty() ? 1 : std::max(0, std::stoi(value)), "ok";
    if (what == "killafter") return m_killAfter = std::max<long long>(0, std::stoll(value)), "ok";
    if (what == "complete") return onOff(m_useComplete);
    if (what == "slowread") return m_slowRead = std::max<long long>(0, std::stoll(value)), "ok";
    if (what == "slowsend") return m_slowSend = std::max<long long>(0, std::stoll(value)), "ok";
    if (what == "drop") {
      // The relay dies: every file-transfer connection is reset at once,
      // as the system does for a process that is gone (a viewer that only
      // sends would not notice a plain shutdown). The descriptor number
      // stays valid for the session's thread, on /dev/null.
      std::lock_guard<std::mutex> g(m_mutex);
      size_t n = 0;
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      for (auto &s : m_sessions)
        if (!s->done) {
          // The shutdown wakes a thread blocked on it; the socket goes (with
          // a reset) once the last use of it ends.
          const linger reset{1, 0};
          setsockopt(s->sock.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          s->sock.abort();
          if (null >= 0) ::dup2(null, s->sock.fd());
          ++n;
        }
      if (null >= 0) ::close(null);
      m_events.writef("ft: %zu connections dropped", n);
      return "ok";
    }
    // The value changes under the mutex because waitStopRead() tests it under the same mutex; the
    // notify then cannot fall between its test and its sleep.
    if (what == "stopread") {
      long long v = std::max<long long>(0, std::stoll(value));
      {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stopRead = v;
      }
      m_cv.notify_all();
      return "ok";
    }
    if (what == "refuse") {
      if (value.empty()) return "error: ft refuse NAME|off";
      std::lock_guard<std::mutex> g(m_mutex);
      m_refuse = value == "off" ? "" : value;
      return "ok";
    }
    // -1 stands for the disk's real free space, since 0 is a usable setting that reports a full
    // disk.
    if (what == "free") return m_free = value == "off" ? -1 : std::max<long long>(0, std::stoll(value)), "ok";
    if (what == "status") {
      // Copied in a scope of its own because connectionCount() below locks m_mutex again, and a
      // std::mutex must not be locked twice by one thread.
      std::string refuse;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        refuse = m_refuse;
      }
      return formatString(
          "%zu connections; short %d lie %lld hostile %d stall %d cancel %d killafter %lld complete %d slowread %lld "
          "slowsend %lld stopread %lld refuse \"%s\" free %lld",
          connectionCount(), int(m_short), (long long)m_lie, int(m_hostile), int(m_stallMs), int(m_cancel),
          (long long)m_killAfter, int(m_useComplete), (long long)m_slowRead, (long long)m_slowSend, (long long)m_stopRead, refuse.c_str(),
          (long long)m_free);
    }
  } catch (const std::exception &) {
  }
  return "error: " + help();
}

// Counts down by compare-and-swap, so of several sessions asking at once exactly one takes the
// last step. With K = 3 the requests see 3, 2 and 1, and only the third gets true; after that the
// counter stays at 0 and the answer is false.
bool FtServer::cancelNow() {
  // "ft cancel K": the K-th transfer request from now is answered 26.
  int k = m_cancel.load();
  while (k > 0 && !m_cancel.compare_exchange_weak(k, k - 1)) {
  }
  return k == 1;
}

// Waits for the stall time read on entry. Setting the stall to 0 ends the wait early, while
// another positive value applies only from the next wait. False means the server is stopping and
// the caller must end the connection.
bool FtServer::waitStall() {
  int ms = m_stallMs;
  if (ms <= 0) return true;
  std::unique_lock<std::mutex> g(m_mutex);
  m_cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_stopping || m_stallMs == 0; });
  return !m_stopping;
}

// Compares the last component of the path exactly, so with "b" set, "/m/a/b" is refused but
// "/m/b/a" is not. Create folder and change folder ask it.
bool FtServer::refused(const std::string &devicePath) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_refuse.empty()) return false;
  size_t slash = devicePath.rfind('/');
  return devicePath.substr(slash == std::string::npos ? 0 : slash + 1) == m_refuse;
}

// Has no time limit: only "ft stopread 0" or stop() ends the wait, and a different positive value
// does not.
bool FtServer::waitStopRead() {
  std::unique_lock<std::mutex> g(m_mutex);
  m_cv.wait(g, [this] { return m_stopping || m_stopRead == 0; });
  return !m_stopping;
}

void FtServer::run(Session *s) {
  m_events.writef("ft: connection %d joined (code %d)", s->id, s->joinCode);
  try {
    // The device starts the end-to-end exchange; the viewer answers.
    if (!s->sock.setMode(blastsock::ModeInitiate)) throw IOException("key exchange failed: " + s->sock.errorText());
    for (;;) {
      uint8_t op;
      if (!s->sock.receive(&op, 1, true)) break;
      // A transfer notice comes on one connection and announces another. The next connection whose
      // first request is something else claims it. Notices are only counted, not matched to a
      // particular connection, so whichever asks first gets it.
      if (!s->kindKnown) {
        s->kindKnown = true;
        std::lock_guard<std::mutex> g(m_mutex);
        if (op != OpTransferNotice && m_pendingTransfers > 0) {
          --m_pendingTransfers;
          s->transfer = true;
        }
      }
      if (!serve(*s, op)) break;
    }
    m_events.writef("ft: connection %d ended%s%s", s->id, s->sock.errorText().empty() ? "" : ": ",
                    s->sock.errorText().c_str());
  } catch (const Exception &e) {
    m_events.writef("ft: connection %d: %s", s->id, e.getMessage());
  }
  s->sock.abort();
  // Must stay the last step: accept() joins finished threads while it holds m_mutex, so a thread
  // that still needed the mutex after this would deadlock with it.
  s->done = true;
}

namespace {

// A device path (absolute, or relative to cwd) inside the mount; false for
// anything that leaves it.
bool resolve(const std::string &mount, const std::string &root, const std::string &cwd, const std::string &path,
             std::string &deviceAbs, std::string &local) {
  // The system calls take C strings and would stop at a NUL, acting on a shorter name than the one
  // checked here.
  if (path.find('\0') != std::string::npos) return false;
  std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::istringstream in(full);
  for (std::string p; std::getline(in, p, '/');) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(p);
    }
  }
  deviceAbs.clear();
  for (auto &p : parts) deviceAbs += "/" + p;
  if (deviceAbs.empty()) deviceAbs = "/";
  // The slash is part of the comparison, so that "/sdcardx" does not pass as lying inside
  // "/sdcard".
  if (deviceAbs != mount && deviceAbs.compare(0, mount.size() + 1, mount + "/") != 0) return false;
  local = root + deviceAbs.substr(mount.size());
  return true;
}

// len counts bytes, not characters; with 0 nothing is received, and the name is decoded from no
// bytes.
std::string readPath(blastsock &s, uint16_t len) {
  std::vector<uint8_t> b(len);
  if (len && !s.receive(b.data(), len, true)) throw IOException("request cut short");
  return decodeName(b.data(), b.size());
}

uint16_t readU16(blastsock &s) {
  uint8_t b[2];
  if (!s.receive(b, 2, true)) throw IOException("request cut short");
  return loadLe16(b);
}

uint64_t readU64(blastsock &s) {
  uint8_t b[8];
  if (!s.receive(b, 8, true)) throw IOException("request cut short");
  return loadLe64(b);
}

uint8_t readU8(blastsock &s) {
  uint8_t b;
  if (!s.receive(&b, 1, true)) throw IOException("connection ended");
  return b;
}

// Adds entries with names that a viewer must not use as local file names: ones that climb out of
// the folder, are absolute or contain separators. They follow the real, sorted entries.
void addHostile(std::vector<uint8_t> &out) {
  Entry e;
  e.attributes = 0x20;
  e.size = 7;
  e.mtime = 1700000000;
  for (const char *n : {"../x", "/etc/x", "a/b", "..\\y", ".."}) {
    e.name = n;
    putEntry(out, e);
  }
  // A NUL inside the name, and a name of 32767 characters.
  putEntryRawName(out, e, {'a', 0, 0, 0, 'b', 0});
  // Raw names are 16-bit characters, low byte first, so this one takes 65534 bytes, which still
  // fits an unsigned 16-bit count.
  std::vector<uint8_t> longName;
  for (int i = 0; i < 32767; ++i) longName.insert(longName.end(), {'L', 0});
  putEntryRawName(out, e, longName);
  e.attributes = kAttrFolder;
  e.name = "../up";
  putEntry(out, e);
}

}  // namespace

// Handles one request whose type byte is already read. True keeps the connection for the next
// request, false ends it. A refused or failed file operation is answered and returns true; false
// is for a broken exchange, a stop or a wanted break. A request's fields are read in full before
// its answer, or the next request would start in the middle of this one.
bool FtServer::serve(Session &s, uint8_t op) {
  blastsock &sock = s.sock;
  const std::string &root = m_config.root;
  const std::string &mount = m_config.mount;
  // Sends a reply (cut short when asked; then the connection ends).
  auto reply = [&](const std::vector<uint8_t> &bytes) -> bool {
    if (!waitStall()) return false;
    // exchange() makes the switch work once, for whichever session replies first. Half the reply
    // is sent, rounded up: 5 bytes of 9, while a one-byte reply goes out whole before the
    // connection breaks.
    if (m_short.exchange(false) && bytes.size() > 0) {
      m_events.writef("ft: connection %d: reply to op %d cut short", s.id, op);
      sock.send(bytes.data(), (bytes.size() + 1) / 2, true);
      sock.abort();
      return false;
    }
    return sock.send(bytes.data(), bytes.size(), true);
  };
  auto status = [&](bool ok) { return reply({uint8_t(ok ? CodeSuccess : CodeFailure)}); };
  std::string dev, local;
  std::error_code ec;
  switch (op) {
    case OpCreateFolder: {
      // On a transfer connection an extra u16 comes before the length and is dropped; elsewhere
      // the first u16 is the length itself.
      uint16_t a = readU16(sock);
      std::string path = readPath(sock, s.transfer ? readU16(sock) : a);
      bool ok = resolve(mount, root, s.cwd, path, dev, local) && !refused(dev);
      // A folder that already exists counts as success. Only one level is made, so a missing
      // parent is a failure.
      if (ok && !fs::is_directory(local, ec)) ok = fs::create_directory(local, ec);
      m_events.writef("ft: create folder %s -> %d", path.c_str(), ok);
      return status(ok);
    }
    case OpRename: {
      // Both lengths come before both names.
      uint16_t a = readU16(sock), b = readU16(sock);
      std::string from = readPath(sock, a), to = readPath(sock, b);
      std::string dev2, local2;
      // The target must not exist because rename() would replace it silently. symlink_status looks
      // at a link itself, so a dangling link counts as existing on either side. The mount itself
      // cannot be renamed.
      bool ok = resolve(mount, root, s.cwd, from, dev, local) && resolve(mount, root, s.cwd, to, dev2, local2) &&
                dev != mount && fs::exists(fs::symlink_status(local, ec)) && !fs::exists(fs::symlink_status(local2, ec));
      if (ok) {
        fs::rename(local, local2, ec);
        ok = !ec;
      }
      return status(ok);
    }
    case OpDeleteFolder:
    case OpDeleteFile: {
      std::string path = readPath(sock, readU16(sock));
      bool ok = resolve(mount, root, s.cwd, path, dev, local) && dev != mount;
      if (ok) {
        bool isDir = fs::is_directory(fs::symlink_status(local, ec));
        // The request must match the kind of entry; a link to a folder counts as a file, so its
        // target stays. remove_all returns the largest unsigned number on an error, which passes
        // the test for > 0, so ec is tested as well.
        ok = op == OpDeleteFolder ? isDir && fs::remove_all(local, ec) > 0 && !ec
                                  : !isDir && fs::remove(local, ec) && !ec;
      }
      return status(ok);
    }
    case OpChangeFolder: {
      std::string path = readPath(sock, readU16(sock));
      bool ok = resolve(mount, root, s.cwd, path, dev, local) && fs::is_directory(local, ec) && !refused(dev);
      if (ok) s.cwd = dev;
      return status(ok);
    }
    case OpTotalSpace:
    case OpFreeSpace: {
      struct statvfs v {};
      bool ok = ::statvfs(root.c_str(), &v) == 0;
      uint64_t n = op == OpTotalSpace ? uint64_t(v.f_blocks) * v.f_frsize : uint64_t(v.f_bavail) * v.f_frsize;
      // Only the number is replaced; if statvfs failed, the reply still says failure and carries
      // 0.
      if (op == OpFreeSpace && m_free >= 0) n = uint64_t(m_free.load());
      std::vector<uint8_t> out{uint8_t(ok ? CodeSuccess : CodeFailure)};
      appendLe64(out, ok ? n : 0);
      return reply(out);
    }
    case OpCurrentFolder: {
      std::vector<uint8_t> text;
      encodeText(s.cwd, text);
      std::vector<uint8_t> out{CodeSuccess};
      appendLe16(out, uint16_t(text.size()));
      out.insert(out.end(), text.begin(), text.end());
      return reply(out);
    }
    case OpListFolder: {
      std::vector<uint8_t> out;
      // The result is not tested because cwd starts as the mount and changes only to paths that
      // resolve() accepted. If the folder has gone since, the iterator sets ec and the listing has
      // no real entries.
      resolve(mount, root, s.cwd, s.cwd, dev, local);
      std::vector<Entry> entries;
      for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
        Entry e;
        e.name = it->path().filename().string();
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0) continue;
        e.attributes = S_ISDIR(st.st_mode) ? kAttrFolder : 0x20;
        // The sum is taken signed and sent unsigned: a size of 4 with a lie of -10 gives -6, sent
        // as 18446744073709551610.
        e.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(int64_t(st.st_size) + m_lie);
        e.mtime = st.st_mtime;
        entries.push_back(std::move(e));
      }
      // The file system gives entries in no fixed order; sorting makes listings repeatable.
      std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
      for (const Entry &e : entries) putEntry(out, e);
      if (m_hostile) addHostile(out);
      putListingEnd(out);
      return reply(out);
    }
    case OpListStorages: {
      std::vector<uint8_t> out;
      Storage st;
      st.name = mount;
      st.value = 1;
      putStorage(out, st);
      putListingEnd(out);
      return reply(out);
    }
    case OpFileSize: {
      std::string path = readPath(sock, readU16(sock));
      struct stat st {};
      bool ok = resolve(mount, root, s.cwd, path, dev, local) && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      std::vector<uint8_t> out{uint8_t(ok ? CodeSuccess : CodeFailure)};
      appendLe64(out, ok ? uint64_t(int64_t(st.st_size) + m_lie) : 0);
      return reply(out);
    }
    // Gets no reply; run() uses the count when the announced connection makes its first request.
    case OpTransferNotice: {
      std::lock_guard<std::mutex> g(m_mutex);
      ++m_pendingTransfers;
      return true;
    }
    case OpUpload: {
      readU16(sock);  // file count
      std::string path = readPath(sock, readU16(sock));
      uint64_t size = readU64(sock);
      bool ok = resolve(mount, root, s.cwd, path, dev, local) && dev != mount && !fs::is_directory(local, ec);
      // Asked before the path's own result is used, so a request that would be refused also counts
      // towards "ft cancel K".
      if (cancelNow()) {
        m_events.writef("ft: upload of %s cancelled by the device", path.c_str());
        return reply({CodeCancelled});
      }
      if (!reply({uint8_t(ok ? CodeSuccess : CodeRefused)})) return false;
      if (!ok) return true;
      if (readU8(sock) != CodeUploadGo) return false;
      struct stat st {};
      bool exists = ::stat(local.c_str(), &st) == 0;
      uint64_t offset = 0;
      if (exists) {
        std::vector<uint8_t> out{CodeExists};
        appendLe64(out, uint64_t(st.st_size));
        if (!reply(out)) return false;
        uint8_t choice = readU8(sock);
        if (choice == CodeSkip) return true;
        if (choice == CodeResume) offset = uint64_t(st.st_size);
        else if (choice != CodeOverwrite) return false;
        // Without this the unsigned size - offset below would wrap. With 3000 bytes on disk of a
        // 5000-byte upload, offset is 3000 and 2000 bytes are still to come.
        if (offset > size) {
          m_events.writef("ft: resume of %s beyond its size refused", path.c_str());
          return false;
        }
      } else if (!reply({CodeUploadGo})) {
        return false;
      }
      Fd f;
      f.fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      // The file is opened without O_TRUNC so that a resume keeps its bytes. Truncating to offset
      // covers both cases: 0 empties the file for an overwrite, and the current size leaves a
      // resumed file as it is.
      if (f.fd < 0 || ::ftruncate(f.fd, off_t(offset)) != 0 || ::lseek(f.fd, off_t(offset), SEEK_SET) < 0) return false;
      std::vector<uint8_t> buf(kBatch);
      uint64_t left = size - offset, moved = 0;
      // The switches are read once, so a change during the transfer does not affect it; a stop
      // that is already holding is released through waitStopRead().
      int64_t kill = m_killAfter;
      const int64_t slow = m_slowRead, stopAt = m_stopRead;
      if (slow > 0 || stopAt > 0) {
        // A phone that reads slowly keeps little in its receive buffer, so
        // the sender feels it (a large buffer would take the whole file).
        int rcv = 64 * 1024;
        setsockopt(sock.fd(), SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
      }
      auto started = std::chrono::steady_clock::now();
      bool held = false;
      // The pipeline moves all the bytes and sets left to 0, which skips the loop below; otherwise
      // the loop does all the work.
      if (left >= kPipelineFrom && kill <= 0 && slow <= 0 && stopAt <= 0) {
        FileReceivePipeline pipeline(FileSendPipeline::kPiecesPerChunk * kBlockSize);
        auto r = pipeline.run(
            f.fd, left, [&](uint8_t *b, size_t n) { return sock.receive(b, n, true); }, nullptr);
        if (r != FileReceivePipeline::Result::Done) return false;
        moved = left;
        left = 0;
      }
      while (left > 0) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), left));
        // Shortens the read so that the break comes at exactly the asked byte. An upload that ends
        // before the mark leaves the switch set for a later transfer.
        if (kill > 0 && moved + n >= uint64_t(kill)) n = size_t(std::max<int64_t>(1, kill - int64_t(moved)));
        if (stopAt > 0 && !held) {
          if (moved >= uint64_t(stopAt)) {
            held = true;
            m_events.writef("ft: connection %d stops reading %s after %llu bytes", s.id, path.c_str(),
                            (unsigned long long)moved);
            if (!waitStopRead()) return false;
          } else {
            // Shortens the read to end exactly at the stop mark, so the next pass finds moved
            // equal to it. After the release, held keeps this upload from stopping again.
            n = size_t(std::min<uint64_t>(n, uint64_t(stopAt) - moved));
          }
        }
        if (slow > 0) {
          // Paced: the bytes read so far never run ahead of the rate.
          auto due = started + std::chrono::microseconds(int64_t(moved * 1000000 / uint64_t(slow)));
          std::this_thread::sleep_until(due);
        }
        if (!sock.receive(buf.data(), n, true)) return false;
        if (::write(f.fd, buf.data(), n) != ssize_t(n)) return false;
        left -= n;
        moved += n;
        if (kill > 0 && moved >= uint64_t(kill)) {
          m_killAfter = 0;
          m_events.writef("ft: connection %d broken after %llu bytes of %s", s.id, (unsigned long long)moved,
                          path.c_str());
          sock.abort();
          return false;
        }
      }
      m_events.writef("ft: received %s (%llu bytes from %llu)", path.c_str(), (unsigned long long)size,
                      (unsigned long long)offset);
      if (m_useComplete) return reply({CodeComplete});
      return true;
    }
    case OpDownload: {
      readU16(sock);  // file count
      std::string path = readPath(sock, readU16(sock));
      struct stat st {};
      bool ok = resolve(mount, root, s.cwd, path, dev, local) && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (cancelNow()) {
        m_events.writef("ft: download of %s cancelled by the device", path.c_str());
        return reply({CodeCancelled});
      }
      if (!reply({uint8_t(ok ? CodeSuccess : CodeRefused)})) return false;
      if (!ok) return true;
      if (readU8(sock) != CodeDownloadGo) return false;
      if (!reply({CodeDownloadGo})) return false;
      uint8_t step = readU8(sock);
      uint64_t offset = 0;
      // The viewer declined the file, which is no error: the connection stays open for another
      // request.
      if (step == CodeSkip || step == CodeFailure) return true;
      // Here the viewer names the offset, since it holds the partial file; in an upload the device
      // reports its size instead. An offset equal to the size sends no data.
      if (step == CodeResume) offset = readU64(sock);
      else if (step != CodeSuccess && step != CodeOverwrite) return false;
      Fd f;
      f.fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
      uint64_t size = uint64_t(st.st_size);
      if (f.fd < 0 || offset > size || ::lseek(f.fd, off_t(offset), SEEK_SET) < 0) return false;
      // The stall applies to the file data too, not just to the replies.
      if (!waitStall()) return false;
      std::vector<uint8_t> batch(kBatch);
      uint64_t left = size - offset, moved = 0;
      int64_t kill = m_killAfter;
      const int64_t slow = m_slowSend;
      const auto started = std::chrono::steady_clock::now();
      if (left >= kPipelineFrom && kill <= 0 && slow <= 0) {
        FileSendPipeline pipeline(sock, kBlockSize, false);
        if (pipeline.run(f.fd, left, nullptr) != FileSendPipeline::Result::Done) return false;
        moved = left;
        left = 0;
      }
      while (left > 0) {
        if (slow > 0)
          std::this_thread::sleep_until(started + std::chrono::microseconds(int64_t(moved * 1000000 / uint64_t(slow))));
        // Unlike an upload, a download breaks on a piece boundary: with kBlockSize + 1 bytes to go
        // to the mark, two whole pieces are sent if the file has them.
        size_t n = size_t(std::min<uint64_t>(kBatch, left));
        // With a break set, the batch ends at the first piece that reaches it.
        if (kill > 0 && moved + n >= uint64_t(kill))
          n = std::min(n, (size_t(uint64_t(kill) - moved) + kBlockSize - 1) / kBlockSize * kBlockSize);
        // The size comes from the earlier stat, so a file that has shrunk since gives a short read
        // and ends the connection.
        if (readUpTo(f.fd, batch.data(), n) != ssize_t(n)) return false;
        sock.queuePieces(batch.data(), n, kBlockSize, false);
        left -= n;
        moved += n;
        if (kill > 0 && moved >= uint64_t(kill)) {
          m_killAfter = 0;
          // Sends the queued pieces before the break, so the viewer can get the data up to the
          // mark.
          sock.flush();
          m_events.writef("ft: connection %d broken after %llu bytes of %s", s.id, (unsigned long long)moved,
                          path.c_str());
          sock.abort();
          return false;
        }
        if (!sock.flush()) return false;
      }
      if (!sock.flush()) return false;
      m_events.writef("ft: sent %s (%llu bytes from %llu)", path.c_str(), (unsigned long long)size,
                      (unsigned long long)offset);
      // The receiving side confirms: here the viewer, in an upload this server. Both ends must
      // agree on the switch, because any other byte, such as the next request, ends the
      // connection.
      if (m_useComplete) return readU8(sock) == CodeComplete;
      return true;
    }
    default:
      m_events.writef("ft: connection %d: unknown request %d", s.id, op);
      return false;
  }
}

}  // namespace devsim

#include "sim/device/DeviceServer.h"

namespace devsim {

namespace {
// Lets the DeviceServer own the file server and stop it with its other components. start() has
// nothing to do because sessions begin when the acceptor hands over a socket.
class FtComponent : public SimComponent {
public:
  FtComponent(FtServerConfig config, EventLog &events) : m_server(std::move(config), events) {}
  std::string name() const override { return "file transfer"; }
  void start(DeviceServer &) override {}
  void stop() override { m_server.stop(); }
  FtServer &server() { return m_server; }

private:
  FtServer m_server;
};
}  // namespace

// Moving the unique_ptr does not move the component, so ft stays valid in both callbacks and for
// the caller, but only as long as the DeviceServer keeps the component. The marker of the relay
// header becomes the session's join code, which is only logged here.
FtServer *attachFtServer(DeviceServer &server, FtServerConfig config) {
  auto c = std::make_unique<FtComponent>(std::move(config), server.events());
  FtServer *ft = &c->server();
  server.setFileTransferAcceptor(
      [ft](std::unique_ptr<PeerSocket> socket, const RelayHeader &join) { ft->accept(std::move(socket), join.marker); });
  server.addCommand("ft", [ft](const std::string &args) { return ft->command(args); });
  server.addComponent(std::move(c));
  return ft;
}

}  // namespace devsim
