#include "capture/RecordManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "capture/RecorderRecords.h"
#include "platform/LocalChannel.h"
#include "base/log/AppLog.h"
#include "session/report/SessionReport.h"

RecordManager::RecordManager(MessageSender &sender, Launcher launcher)
    : m_sender(sender), m_launcher(std::move(launcher)) {}

RecordManager::~RecordManager() = default;

void RecordManager::setWindows(int64_t mainWindow, int64_t screenPanel) {
  m_mainWindow = mainWindow;
  m_screenPanel = screenPanel;
}

// folder must end with a slash, as none is added. tm_year counts from 1900 and tm_mon from 0, so
// month 2 prints as 03. The name has the form YYYYMMDD_HHMMSS.wmv in local time.
std::string RecordManager::recordingFileName(const std::string &folder, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[96];
  std::snprintf(name, sizeof name, "%.4ld%.2ld%.2ld_%.2ld%.2ld%.2ld.wmv", long(tm.tm_year + 1900), long(tm.tm_mon + 1),
                long(tm.tm_mday), long(tm.tm_hour), long(tm.tm_min), long(tm.tm_sec));
  return folder + name;
}

bool RecordManager::sendStart() {
  if (m_recorderWindow == 0) return false;
  // The name is made when the message is sent, so after a late registration it carries the time of
  // the registration, not that of start().
  m_currentFile = recordingFileName(m_recordFolder, std::time(nullptr));
  const std::vector<uint8_t> record =
      recorder::encodeStart(static_cast<uint32_t>(m_screenPanel), m_currentFile);
  if (record.empty()) {
    writeAppLog("[Recorder] recording path too long: %s", m_currentFile.c_str());
    return false;
  }
  const bool ok = m_sender.sendCopyData(m_recorderWindow, m_mainWindow, recorder::kStartCode, record) != 0;
  writeAppLog("[Recorder] start %s: %s", m_currentFile.c_str(), ok ? "sent" : "not taken");
  if (ok) sessionreport::recordingStarted(m_currentFile);
  return ok;
}

void RecordManager::sendControl(uint32_t command) {
  // Without a registered recorder the command is dropped; onRegistered makes up for a pause lost
  // this way.
  if (m_recorderWindow == 0) return;
  m_sender.sendCopyData(m_recorderWindow, m_mainWindow, recorder::kControlCode,
                        recorder::encodeControl(static_cast<uint32_t>(m_screenPanel),
                                                static_cast<recorder::Command>(command)));
}

bool RecordManager::resume() {
  if (!(m_recording && m_paused)) return false;
  sendControl(static_cast<uint32_t>(recorder::Command::Resume));
  m_paused = false;
  m_recording = true;
  return true;
}

void RecordManager::start() {
  // A recorder that is known and still runs takes the new file; launching
  // another would record the same screen twice.
  const bool running =
      m_recorderWindow != 0 && !findRecorderProcesses(m_program, m_mainWindow).empty();
  if (!running) {
    // The old handle may belong to a recorder that has ended. While it is 0, sendStart returns
    // false and the start stays pending until the new recorder registers.
    m_recorderWindow = 0;
    if (!m_launcher || !m_launcher(m_program, m_mainWindow))
      writeAppLog("[Recorder] %s could not be started", m_program.c_str());
  }
  m_recording = true;
  m_paused = false;
  m_startPending = !sendStart();
}

void RecordManager::pause() {
  if (m_paused) return;
  sendControl(static_cast<uint32_t>(recorder::Command::Pause));
  m_paused = true;
}

void RecordManager::stop() {
  sendControl(static_cast<uint32_t>(recorder::Command::Stop));
  sessionreport::recordingStopped();
  m_recording = false;
  m_paused = false;
  m_startPending = false;
}

void RecordManager::onRegistered(int64_t recorderWindow) {
  if (!localchannel::isValidHandle(recorderWindow)) {
    writeAppLog("[Recorder] registration without a window refused");
    return;
  }
  m_recorderWindow = recorderWindow;
  writeAppLog("[Recorder] registered as %lld", static_cast<long long>(recorderWindow));
  // Only a recording that still waits gets a file; a stop before the
  // registration must not start one.
  if (m_recording && m_startPending) {
    m_startPending = !sendStart();
    if (m_paused) sendControl(static_cast<uint32_t>(recorder::Command::Pause));
  }
}

bool RecordManager::onStoppedByRecorder(const std::string &file) {
  if (!m_recording || file != m_currentFile) return false;
  sessionreport::recordingStopped();
  m_recording = false;
  m_paused = false;
  m_startPending = false;
  return true;
}

namespace {

// A /proc file of another process, at most kMaxProcFile bytes; what could be
// read when the process ends meanwhile. Read with read(2): a stream's buffer
// throws when the read fails, and a process that exits between the listing
// and the read makes it fail with ESRCH.
std::string readProcessFile(const std::string &path) {
  constexpr size_t kMaxProcFile = 64 * 1024;
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < kMaxProcFile) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::min(static_cast<size_t>(n), kMaxProcFile - text.size()));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<int> RecordManager::findRecorderProcesses(const std::string &program, int64_t mainWindow) {
  std::vector<int> found;
  if (program.empty()) return found;
  char resolved[PATH_MAX];
  const std::string target = realpath(program.c_str(), resolved) ? std::string(resolved) : program;
  const std::string base = target.substr(target.find_last_of('/') + 1);
  const std::string handle = std::to_string(mainWindow);
  DIR *proc = opendir("/proc");
  if (!proc) return found;
  const uid_t me = getuid();
  while (dirent *e = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == getpid()) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    const std::string cmdline = readProcessFile(dir + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < cmdline.size()) {
      size_t z = cmdline.find('\0', start);
      if (z == std::string::npos) z = cmdline.size();
      args.push_back(cmdline.substr(start, z - start));
      start = z + 1;
    }
    if (args.empty() || args.back() != handle) continue;
    // The program by its file (or, when that cannot be read, by its name).
    char exe[PATH_MAX];
    const ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    std::string exePath = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    const std::string arg0 = args.front().substr(args.front().find_last_of('/') + 1);
    if (exePath == target || (exePath.empty() && arg0 == base) ||
        exePath == target + " (deleted)")
      found.push_back(static_cast<int>(pid));
  }
  closedir(proc);
  return found;
}

int RecordManager::endRecorderProcesses() {
  int ended = 0;
  // The result counts the processes that could be signalled; nothing here waits for them to exit.
  for (int pid : findRecorderProcesses(m_program, m_mainWindow)) {
    // SIGTERM lets it finish the file.
    if (kill(pid, SIGTERM) == 0) ++ended;
    writeAppLog("[Recorder] ending recorder process %d", pid);
  }
  // With the handle forgotten, later commands are not sent to a recorder that is ending, and the
  // next start() launches a new one.
  m_recorderWindow = 0;
  m_recording = false;
  m_paused = false;
  return ended;
}
