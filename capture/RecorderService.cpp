#include "capture/RecorderService.h"

#include <signal.h>
#include <sys/stat.h>
#include <cerrno>
#include <thread>

#include "base/Exception.h"
#include "platform/LocalChannel.h"
#include "platform/LocalEndpoint.h"
#include "base/log/AppLog.h"

using Clock = std::chrono::steady_clock;

RecorderService::RecorderService(int64_t viewerHandle, const Options &options)
    : m_viewerHandle(viewerHandle), m_options(options), m_endpoint(std::make_unique<LocalEndpoint>()) {
  if (m_options.fps < 1 || m_options.fps > 60) m_options.fps = 10;
}

RecorderService::~RecorderService() {
  m_endpoint->stop();
  stopFile("the recorder ends");
}

int64_t RecorderService::handle() const { return m_endpoint->handle(); }

int64_t RecorderService::takeMessage(const ChannelMessage &message) {
  if (message.kind != ChannelKind::CopyData) return 0;
  std::string error;
  Command c{};
  if (message.message == recorder::kStartCode) {
    auto r = recorder::decodeStart(message.payload.data(), message.payload.size(), error);
    if (!r) {
      writeAppLog("[Recorder] start record refused: %s", error.c_str());
      return 0;
    }
    c.kind = Command::Start;
    c.start = *r;
  } else if (message.message == recorder::kControlCode) {
    auto r = recorder::decodeControl(message.payload.data(), message.payload.size(), error);
    if (!r) {
      writeAppLog("[Recorder] control record refused: %s", error.c_str());
      return 0;
    }
    c.kind = Command::Control;
    c.control = *r;
  } else {
    writeAppLog("[Recorder] unknown data copy %u refused", message.message);
    return 0;
  }
  std::lock_guard<std::mutex> g(m_mutex);
  m_commands.push_back(c);
  return 1;
}

bool RecorderService::viewerAlive() const {
  // The main window's handle is its process id; other handles are endpoints.
  if (m_viewerHandle > 0 && m_viewerHandle < localchannel::kFirstFreeHandle)
    return kill(static_cast<pid_t>(m_viewerHandle), 0) == 0 || errno == EPERM;
  struct stat st {};
  return stat(localchannel::socketPath(m_viewerHandle).c_str(), &st) == 0;
}

int RecorderService::run() {
  try {
    m_endpoint->setHandler([this](const ChannelMessage &m) { return takeMessage(m); });
    m_endpoint->start(0);
  } catch (const Exception &e) {
    writeAppLog("[Recorder] no endpoint: %s", e.getMessage());
    return 1;
  }
  // Registration: the viewer remembers our window from the sender handle.
  bool registered = false;
  for (int attempt = 0; attempt < 10 && !registered && !m_quit; ++attempt) {
    registered = localchannel::sendCopyData(m_viewerHandle, handle(), recorder::kRegisterCode, {}) != 0;
    if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  writeAppLog("[Recorder] registered with %lld as %lld: %s", static_cast<long long>(m_viewerHandle),
              static_cast<long long>(handle()), registered ? "ok" : "no answer");

  const auto period = std::chrono::microseconds(1000000 / m_options.fps);
  auto nextCheck = Clock::now() + m_options.viewerCheck;
  auto next = Clock::now();
  while (!m_quit) {
    std::deque<Command> commands;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      commands.swap(m_commands);
    }
    for (const Command &c : commands) apply(c);
    tick();
    if (m_options.viewerCheck.count() > 0 && Clock::now() >= nextCheck) {
      nextCheck = Clock::now() + m_options.viewerCheck;
      if (!viewerAlive()) {
        writeAppLog("[Recorder] the viewer is gone");
        break;
      }
    }
    next += period;
    const auto now = Clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  stopFile("the recorder ends");
  m_endpoint->stop();
  return 0;
}

void RecorderService::apply(const Command &c) {
  if (c.kind == Command::Start) {
    stopFile("a new recording starts");
    m_path = c.start.path;
    m_reader.close();
    m_reader.open(frameshm::nameFor(c.start.windowHandle));
    m_haveFrame = false;
    m_recording = true;
    m_paused = false;
    m_active = {};
    m_activeSince = Clock::now();
    writeAppLog("[Recorder] start %s (window %u)", m_path.c_str(), c.start.windowHandle);
    return;
  }
  switch (c.control.command) {
  case recorder::Command::Stop: stopFile("stop"); break;
  case recorder::Command::Pause:
    if (m_recording && !m_paused) {
      m_active += Clock::now() - m_activeSince;
      m_paused = true;
      writeAppLog("[Recorder] pause");
    }
    break;
  case recorder::Command::Resume:
    if (m_recording && m_paused) {
      m_paused = false;
      m_activeSince = Clock::now();
      writeAppLog("[Recorder] resume");
    }
    break;
  }
}

void RecorderService::tick() {
  if (!m_recording || m_paused) return;
  std::string error;
  // A new picture is converted straight out of the shared memory into the
  // encoder's picture: no copy of the whole screen, and one conversion per
  // picture however often the frames repeat it.
  bool pictureTaken = true;
  const frameshm::Reader::Result r = m_reader.readInPlace(
      [&](const frameshm::PictureView &p) { pictureTaken = takePicture(p, error); }, error);
  if (!m_recording) return;  // the file could not be started
  if (r == frameshm::Reader::Result::NewFrame) {
    m_haveFrame = true;
  } else if ((r == frameshm::Reader::Result::Invalid || r == frameshm::Reader::Result::Busy) && error != m_lastError) {
    writeAppLog("[Recorder] shared picture skipped: %s", error.c_str());
    m_lastError = error;
  }
  if (!m_haveFrame) {
    // The timeline starts with the first picture.
    m_activeSince = Clock::now();
    m_active = {};
    return;
  }
  // As many frames as the active time asks for: a slow tick is caught up
  // with repeats, so the video's length follows the clock.
  const auto active = m_active + (Clock::now() - m_activeSince);
  const int64_t due = std::chrono::duration_cast<std::chrono::microseconds>(active).count() * m_options.fps / 1000000 + 1;
  for (int n = 0; n < m_options.fps && m_writer.framesWritten() < due; ++n) {
    if (!pictureTaken || !m_writer.writeFrame(error)) {
      writeAppLog("[Recorder] frame not written: %s", error.c_str());
      const int systemError = m_writer.systemError();
      stopFile("write error");
      tellViewerStopped(systemError);
      return;
    }
  }
}

bool RecorderService::takePicture(const frameshm::PictureView &picture, std::string &error) {
  if (!m_recording) return false;  // a retry after the file was refused
  if (!m_writer.isOpen()) {
    VideoFileWriter::Options o;
    o.fps = m_options.fps;
    if (!m_writer.open(m_path, static_cast<int>(picture.width), static_cast<int>(picture.height), o, error)) {
      writeAppLog("[Recorder] %s not started: %s", m_path.c_str(), error.c_str());
      m_recording = false;
      tellViewerStopped(m_writer.systemError());
      return false;
    }
  }
  return m_writer.setPicture(picture.pixels, static_cast<int>(picture.width), static_cast<int>(picture.height),
                             static_cast<int>(picture.stride), error);
}

void RecorderService::tellViewerStopped(int systemError) {
  // Without word from us the viewer would show a recording that no longer
  // grows; EIO stands in for a failure the system gave no reason for.
  const std::vector<uint8_t> record = recorder::encodeStopped(static_cast<uint32_t>(systemError ? systemError : EIO), m_path);
  if (record.empty() || localchannel::sendCopyData(m_viewerHandle, handle(), recorder::kRegisterCode, record) == 0)
    writeAppLog("[Recorder] the viewer did not take the news that %s stopped", m_path.c_str());
}

void RecorderService::stopFile(const char *why) {
  if (m_writer.isOpen()) {
    const int64_t frames = m_writer.framesWritten();
    std::string error;
    if (!m_writer.finish(error))
      writeAppLog("[Recorder] %s not finished: %s", m_path.c_str(), error.c_str());
    else
      writeAppLog("[Recorder] %s finished (%lld frames, %s)", m_path.c_str(), static_cast<long long>(frames), why);
  }
  m_recording = false;
  m_paused = false;
  m_haveFrame = false;
}
