#include "capture/CCaptureController.h"

#include "capture/RecorderRecords.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "base/Exception.h"
#include "base/InstallLayout.h"
#include "core/mobile/MobileCommandWriter.h"
#include "decoding/FrameBuffer.h"
#include "platform/LocalChannel.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/MachineSettings.h"
#include "session/PictureSource.h"
#include "session/PlovernestProperties.h"
#include "session/controller/Permissions.h"
#include "base/log/AppLog.h"
#include "session/report/SessionReport.h"
#include "session/commands/MenuCommands.h"
#include "session/ViewerSessionOptions.h"
#include "session/commands/CommandIds.h"

namespace {

// Agent notices (mobile-extension command 31).
constexpr uint32_t kNoticeCapture = 19;
constexpr uint32_t kNoticeRecordStart = 20;
constexpr uint32_t kNoticeRecordStop = 21;
constexpr int kModeAskConsent = permissions::ModeAskRecordingConsent;
// Gives a wait of 1000 / 10 = 100 ms between two copies for the recorder. The time of the copy
// comes on top, so the real rate stays a little below ten.
constexpr int kFeedFps = 10;
constexpr int kTextCaptured = 574;
constexpr int kTextRecordStarted = 575;
constexpr int kTextRecordEnded = 576;
constexpr int kTextRecording = 1324;
constexpr int kTextPausing = 1325;
const char kTextConsentRejected[] = "The customer rejected Screen Recoding request.";
const char kTextWaitingForRecording[] =
    "Waiting for automatic screen recording.<br>When the screen sharing starts, recording starts after customer's "
    "consent.";

// A configured program wins over the installed helper; an empty setting counts as none.
std::string recorderProgram() {
  const std::optional<std::string> configured = MachineSettings::readString("RecorderProgram");
  if (configured && !configured->empty()) return *configured;
  // Installed, the recorder is a helper under libexec; in a build tree it sits beside the viewer.
  return installlayout::helperProgram(QCoreApplication::applicationDirPath().toStdString(), "tirvalescope-recorder")
      .string();
}

// The recorder gets the main window's number as its single argument, in decimal. It runs detached,
// so it is no child process to wait for, and the result tells only whether it could be launched.
bool launchDetached(const std::string &program, int64_t mainWindow) {
  writeAppLog("[Recorder] launch %s %lld", program.c_str(), static_cast<long long>(mainWindow));
  return QProcess::startDetached(QString::fromStdString(program), {QString::number(mainWindow)});
}

}  // namespace

// Every part of the host except its window number may be absent: without a sender the local
// channel's shared one serves, and without commands no menu handlers are set. The worker starts
// last, when the members it uses are already set up.
CCaptureController::CCaptureController(const CaptureHost &host, QObject *parent)
    : QObject(parent),
      m_host(host),
      m_record(host.sender ? *host.sender : static_cast<MessageSender &>(LocalChannelSender::instance()), launchDetached) {
  // The screen panel has no endpoint of its own; its number (named in the
  // recorder's records and the shared picture) is one no process id takes.
  m_screenPanel = m_host.mainWindow > 0 && m_host.mainWindow < localchannel::kFirstFreeHandle
                      ? localchannel::kFirstFreeHandle + m_host.mainWindow
                      : m_host.mainWindow + 1;
  m_record.setProgram(recorderProgram());
  m_record.setWindows(m_host.mainWindow, m_screenPanel);
  // The variable's mere presence counts, even with an empty value: the folder is then logged
  // instead of opened on the desktop.
  m_openFolder = [](const std::string &folder) {
    if (std::getenv(kNoOpenFoldersEnv) != nullptr) {
      writeAppLog("[Capture] folder %s", folder.c_str());
      return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };
  if (MenuCommands *c = m_host.commands) {
    c->setHandler(command::kSaveScreen, [this] { saveScreen(); });
    c->setHandler(command::kRecordingStart, [this] { recordingStart(); });
    c->setHandler(command::kRecordingPause, [this] { pauseRecording(); });
    c->setHandler(command::kRecordingStop, [this] { recordingStop(); });
  }
  setItemStates(true, false, false);
  m_worker = std::thread([this] {
    std::unique_lock<std::mutex> l(m_workerMutex);
    for (;;) {
      // The predicate guards against spurious wake-ups. After a stop the thread returns only once
      // the queue is empty, so jobs queued before destruction still run.
      m_workerWake.wait(l, [this] { return m_workerStop || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      // The lock is dropped while the job runs, so `runOnWorker()` never waits for a slow job.
      l.unlock();
      job();
      l.lock();
    }
  });
}

CCaptureController::~CCaptureController() {
  m_upload.stop();
  stopFrameFeed();
  setPictureSource(nullptr);  // the notifier must not call a listener that went
  {
    std::lock_guard<std::mutex> g(m_workerMutex);
    m_workerStop = true;
  }
  m_workerWake.notify_all();
  m_worker.join();
}

void CCaptureController::setRecorderLauncher(RecordManager::Launcher launcher) {
  m_record.setLauncher(std::move(launcher));
}

// Jobs run one at a time in the order queued. They must not rely on running in the caller's
// thread.
void CCaptureController::runOnWorker(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(m_workerMutex);
    m_jobs.push_back(std::move(job));
  }
  m_workerWake.notify_all();
}

// A true result means m_host.props and m_host.device may be used without another null check. The
// writer itself is fetched anew at each use and checked again there.
bool CCaptureController::sessionUsable() const {
  return m_host.props && m_host.props->connected.load() && m_host.device && m_host.device() != nullptr;
}

// Without session properties everything is refused.
bool CCaptureController::permitted(permissions::Feature feature) const {
  return m_host.props != nullptr &&
         permissions::permits(feature, m_host.props->invitedSession.load(), m_host.props->modeFlags.load());
}

// A notice is a courtesy to the phone: a failed send is logged and swallowed, so the capture or
// recording that caused it goes on.
void CCaptureController::sendNotice(uint32_t value) {
  try {
    if (MobileCommandWriter *w = m_host.device ? m_host.device() : nullptr) w->sendAgentNotice(value);
  } catch (const Exception &e) {
    writeAppLog("[Capture] agent notice %u not sent: %s", value, e.getMessage());
  }
}

// The signal is emitted even without a menu. Callers set the items before they change m_record, so
// a listener reading `recordingStateText()` here still sees the old state; that is why they emit
// once more afterwards.
void CCaptureController::setItemStates(bool startEnabled, bool pauseEnabled, bool stopEnabled) {
  if (MenuCommands *c = m_host.commands) {
    c->setEnabled(command::kRecordingStart, startEnabled);
    c->setEnabled(command::kRecordingPause, pauseEnabled);
    c->setEnabled(command::kRecordingStop, stopEnabled);
  }
  emit recordingStateChanged();
}

void CCaptureController::openFolder(const std::string &folder) {
  if (m_openFolder) m_openFolder(folder);
}

// The folder is joined as it stands, so it must end with a separator. Fields are local time padded
// with zeros: hour 9, minute 7, second 2 become 090702. tm_year counts from 1900 and tm_mon from
// 0, hence the additions.
std::string CCaptureController::captureFileName(const std::string &folder, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[96];
  std::snprintf(name, sizeof name, "img_%.4ld%.2ld%.2ld_%.2ld%.2ld%.2ld.png", long(tm.tm_year + 1900),
                long(tm.tm_mon + 1), long(tm.tm_mday), long(tm.tm_hour), long(tm.tm_min), long(tm.tm_sec));
  return folder + name;
}

// The session index keeps the sessions' files apart, while each new request in one session
// replaces the previous picture. Without properties the index is 0.
std::string CCaptureController::thumbnailPath() const {
  char name[64];
  std::snprintf(name, sizeof name, "img_Thumnail%d.png", m_host.props ? m_host.props->sessionIndex.load() : 0);
  return CPlovernestProperties::defaultCaptureFolder() + name;
}

// The .jpg ending matters: `capture()` chooses the encoding from it.
std::string CCaptureController::uploadPicturePath() const {
  char name[64];
  std::snprintf(name, sizeof name, "%d_forUpdate.jpg", m_host.props ? m_host.props->sessionIndex.load() : 0);
  return CPlovernestProperties::defaultCaptureFolder() + name;
}

void CCaptureController::setPictureSource(PictureSource *source) {
  // The listener is moved outside the picture lock: unsubscribing waits for
  // a delivery under way, which must not wait for a copy of ours.
  PictureSource *old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_pictureMutex);
    old = m_picture;
  }
  if (old == source) return;
  if (old != nullptr) old->unsubscribe(&m_changes);
  if (source != nullptr) source->subscribe(&m_changes);
  {
    std::lock_guard<std::mutex> g(m_pictureMutex);
    m_picture = source;
  }
  // A new source (a restore) is published at once, whatever it says.
  m_changes.mark();
}

namespace {

// The 32-bit preset is already in the picture's layout (byte 3 unused).
bool isRgb32(const PixelFormat &pf) {
  return pf.bitsPerPixel == 32 && pf.redShift == 16 && pf.greenShift == 8 && pf.blueShift == 0 && pf.redMax == 255 &&
         pf.greenMax == 255 && pf.blueMax == 255;
}

// Scales a channel to 0..255 with integer division: for max 31, a value of 16 gives 16 * 255 / 31
// = 131, and 31 gives 255. The first test avoids dividing by zero and shifting a 32-bit value by
// 32 or more, which is undefined. The largest 16-bit max times 255 still fits in 32 bits.
uint32_t channel(uint32_t pixel, uint16_t shift, uint16_t max) {
  if (max == 0 || shift >= 32) return 0;
  return ((pixel >> shift) & max) * 255u / max;
}

// Any other format, pixel by pixel (as the screen view converts it to draw).
QImage toRgb32(const FrameBuffer &fb) {
  const Dimension d = fb.getDimension();
  const PixelFormat pf = fb.getPixelFormat();
  QImage image(d.width, d.height, QImage::Format_RGB32);
  // The image is null for an empty size or when memory runs out; its lines must not be written
  // then, and callers test for it.
  if (image.isNull()) return image;
  const int bpp = pf.bitsPerPixel / 8;
  const auto *base = static_cast<const uint8_t *>(fb.getBuffer());
  for (int y = 0; y < d.height; ++y) {
    // Rows are found by the buffer's own stride, which may be larger than width times pixel size.
    const uint8_t *row = base + size_t(y) * size_t(fb.bytesPerRow());
    auto *out = reinterpret_cast<uint32_t *>(image.scanLine(y));
    for (int x = 0; x < d.width; ++x) {
      // Pixels are kept in the machine's byte order.
      uint32_t p = 0;
      if (bpp == 1) {
        p = row[x];
      } else if (bpp == 2) {
        // memcpy reads the pixel without assuming alignment or breaking the aliasing rules.
        uint16_t v;
        std::memcpy(&v, row + size_t(x) * 2, 2);
        p = v;
      } else {
        std::memcpy(&p, row + size_t(x) * 4, 4);
      }
      // The top byte is set to 0xff, as Format_RGB32 expects. With red at shift 11 and max 31,
      // green at 5 and 63, blue at 0 and 31, the pixel 0xF800 becomes 0xffff0000, pure red.
      out[x] = 0xff000000u | channel(p, pf.redShift, pf.redMax) << 16 | channel(p, pf.greenShift, pf.greenMax) << 8 |
               channel(p, pf.blueShift, pf.blueMax);
    }
  }
  return image;
}

}  // namespace

// A null image means there is no source or it had nothing to copy. The mutex covers only the copy,
// so conversion and encoding hold up neither the feed nor a change of source.
QImage CCaptureController::picture() const {
  FrameBuffer copy;
  {
    std::lock_guard<std::mutex> g(m_pictureMutex);
    if (m_picture == nullptr || !m_picture->copyPicture(&copy)) return QImage();
  }
  const Dimension d = copy.getDimension();
  // The QImage constructor only wraps the bytes of the local frame buffer, which dies on return;
  // the deep copy gives the result memory of its own.
  if (isRgb32(copy.getPixelFormat()))
    return QImage(static_cast<const uchar *>(copy.getBuffer()), d.width, d.height, copy.bytesPerRow(),
                  QImage::Format_RGB32)
        .copy();
  return toRgb32(copy);
}

namespace {

// The bytes to path as a whole file, or nothing of them: a disk that fills
// up or is read-only leaves no cut picture behind. 0 or the errno.
int writeWholeFile(const std::string &path, const QByteArray &bytes) {
  // O_TRUNC empties an earlier file of the same name at once, so after a later failure the old
  // picture is gone too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  const char *p = bytes.constData();
  size_t left = size_t(bytes.size());
  // write may take only part of the bytes, so the loop advances by what was accepted. An
  // interrupted call is repeated, and a result of 0 is treated as a full disk, as the loop would
  // otherwise never end.
  while (left > 0 && error == 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : ENOSPC;
    } else {
      p += w;
      left -= size_t(w);
    }
  }
  // Some file systems report a failed write only at close, so its result counts too, unless an
  // earlier error is already known.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

}  // namespace

// False with *error at 0 means there was no picture or it could not be encoded; a nonzero *error
// is the errno from writing the file.
bool CCaptureController::capture(const std::string &path, int *error) const {
  if (error) *error = 0;
  // The copy is taken under the frame-buffer lock; writing the file is not.
  const QImage picture = this->picture();
  if (picture.isNull()) return false;
  const QString file = QString::fromStdString(path);
  QDir().mkpath(QFileInfo(file).absolutePath());
  const bool jpeg = file.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, jpeg ? "JPEG" : "PNG")) return false;
  // The bytes are complete before the file is opened, so a failed encoding leaves an existing file
  // untouched.
  const int e = writeWholeFile(path, bytes);
  if (error) *error = e;
  return e == 0;
}

// --- commands ------------------------------------------------------------------------

namespace {
// The report's small picture of a saved capture: PNG, at most 160 pixels
// each way, base64 ("" when the file cannot be read back or the picture
// grows beyond what the report keeps).
std::string thumbnailOf(const std::string &path) {
  constexpr int kSide = 160;
  QImage image(QString::fromStdString(path));
  if (image.isNull()) return std::string();
  const QImage small = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!small.save(&buffer, "PNG")) return std::string();
  const QByteArray encoded = png.toBase64();
  if (size_t(encoded.size()) > sessionreport::kMaxThumbnailBase64) return std::string();
  return encoded.toStdString();
}
}  // namespace

void CCaptureController::saveScreen() {
  if (!sessionUsable() || !permitted(permissions::Feature::SaveScreen)) return;
  sendNotice(kNoticeCapture);
  if (m_host.notice) m_host.notice(loadString(kTextCaptured));
  const std::string folder = m_host.props->captureFolder();
  const std::string path = captureFileName(folder, std::time(nullptr));
  int error = 0;
  if (!capture(path, &error)) {
    // A full or read-only disk: said once, and the session goes on.
    if (error != 0) {
      writeAppLog("[Capture] %s not saved: %s", path.c_str(), std::strerror(error));
      if (m_host.notice)
        m_host.notice("The screen capture could not be saved in " + folder + ": " + std::strerror(error));
    }
    return;
  }
  sessionreport::capture(path, thumbnailOf(path));
  openFolder(folder);
}

// Takes one of three ways: resume a paused recording, ask the phone for consent, or start at once.
// After asking, the start comes from `onConsentResult()`.
void CCaptureController::recordingStart() {
  if (!sessionUsable() || !permitted(permissions::Feature::Recording)) return;
  if (m_record.isRecording() && m_record.isPaused()) {
    setItemStates(false, true, true);
    m_record.resume();
    emit recordingStateChanged();
    return;
  }
  if ((m_host.props->modeFlags.load() & kModeAskConsent) && m_host.props->useAskRecording.load()) {
    try {
      if (MobileCommandWriter *w = m_host.device()) w->sendRecordingConsentRequest();
    } catch (const Exception &e) {
      writeAppLog("[Capture] recording consent request not sent: %s", e.getMessage());
    }
    // This return also covers a request that could not be sent: without an answer nothing is
    // recorded.
    return;
  }
  startRecording();
}

// Checks neither session nor permission and uses m_host.props directly, so callers must have done
// so, as `recordingStart()` and `onConsentResult()` do.
void CCaptureController::startRecording() {
  setItemStates(false, true, true);
  // If a recording could be resumed, it continues without a second notice, folder or feed.
  if (m_record.resume()) {
    emit recordingStateChanged();
    return;
  }
  sendNotice(kNoticeRecordStart);
  if (m_host.notice) m_host.notice(loadString(kTextRecordStarted));
  m_record.setRecordFolder(m_host.props->recordFolder());
  startFrameFeed();
  m_record.start();
  emit recordingStateChanged();
}

void CCaptureController::pauseRecording() {
  if (!sessionUsable()) return;
  // Start is enabled again because it doubles as resume. The frame feed keeps running during the
  // pause.
  setItemStates(true, false, true);
  m_record.pause();
  emit recordingStateChanged();
}

// The frame feed is left running, so the next recording reuses it; `endSession()` or the
// destructor ends it.
void CCaptureController::recordingStop() {
  if (!sessionUsable()) return;
  if (m_record.isRecording()) {
    sendNotice(kNoticeRecordStop);
    if (m_host.notice) m_host.notice(loadString(kTextRecordEnded));
  }
  setItemStates(true, false, false);
  m_record.stop();
  emit recordingStateChanged();
  openFolder(m_host.props->recordFolder());
}

// The work is queued to this object's thread, so a caller on another thread neither touches the
// menu nor waits. Only a == 1 carries a decision: b == 1 agrees, b == 2 refuses, and other values
// are just logged.
void CCaptureController::onConsentResult(uint32_t a, uint32_t b) {
  QMetaObject::invokeMethod(
      this,
      [this, a, b] {
        writeAppLog("[Capture] recording consent [A : %u][B : %u]", a, b);
        if (a != 1) return;
        if (b == 1) {
          // a consent the session could not have asked for starts nothing
          if (sessionUsable() && permitted(permissions::Feature::Recording)) startRecording();
        } else if (b == 2) {
          if (m_host.notice) m_host.notice(kTextConsentRejected);
        }
      },
      Qt::QueuedConnection);
}

// While the phone still has to start its screen capture, the pending flag stays set and
// `onScreenCaptureServiceStarted()` takes over. Otherwise the flag is cleared before scheduling,
// so that a repeated call does not schedule twice.
void CCaptureController::onDeviceFactsReceived() {
  ViewerSessionOptions *options = m_host.options ? m_host.options() : nullptr;
  if (options == nullptr || !options->isAutoRecordingPending() || m_host.props == nullptr) return;
  const CPlovernestProperties &p = *m_host.props;
  if (p.lollipopScreenshotSupported.load() && !p.lollipopScreenCaptureStarted.load() &&
      (p.modeFlags.load() & kModeAskConsent)) {
    if (m_host.notice) m_host.notice(kTextWaitingForRecording);
    return;
  }
  options->setAutoRecordingPending(false);
  if (m_host.scheduleAutomaticRecording) m_host.scheduleAutomaticRecording();
}

void CCaptureController::onScreenCaptureServiceStarted() {
  ViewerSessionOptions *options = m_host.options ? m_host.options() : nullptr;
  if (options == nullptr || !options->isAutoRecordingPending()) return;
  options->setAutoRecordingPending(false);
  if (m_host.scheduleAutomaticRecording) m_host.scheduleAutomaticRecording();
}

void CCaptureController::onRecorderRegistered(int64_t recorderWindow) { m_record.onRegistered(recorderWindow); }

void CCaptureController::onRecorderStatus(int64_t recorderWindow, const std::vector<uint8_t> &payload) {
  if (payload.size() == recorder::kStartSize) {
    std::string error;
    const std::optional<recorder::StoppedRecord> r = recorder::decodeStopped(payload.data(), payload.size(), error);
    if (!r) {
      writeAppLog("[Recorder] status refused: %s", error.c_str());
    } else if (m_record.onStoppedByRecorder(r->path)) {
      const int e = static_cast<int>(r->systemError);
      writeAppLog("[Recorder] %s stopped by the recorder: %s", r->path.c_str(), std::strerror(e));
      sendNotice(kNoticeRecordStop);
      setItemStates(true, false, false);
      if (m_host.notice)
        m_host.notice(loadString(e == ENOSPC || e == EDQUOT ? pagetext::kRecordingNoSpace
                                 : e == EROFS || e == EACCES || e == EPERM ? pagetext::kRecordingReadOnly
                                                                            : pagetext::kRecordingWriteFailed));
    }
  }
  m_record.onRegistered(recorderWindow);
}

std::string CCaptureController::recordingStateText() const {
  if (!m_record.isRecording()) return {};
  return loadString(m_record.isPaused() ? kTextPausing : kTextRecording);
}

// The feed is closed last, so the shared picture stays available until the recorder has been told
// to stop and its processes to end.
void CCaptureController::endSession() {
  stopUploads();
  if (m_record.isRecording()) m_record.stop();
  m_record.endRecorderProcesses();
  stopFrameFeed();
}

// --- thumbnails and uploads -------------------------------------------------------------

void CCaptureController::onThumbnailRequest() {
  // This text remains the answer unless the phone supports screenshots in one of the two ways and
  // the file was really written.
  std::string answer = supporter::kNoScreenText;
  if (m_host.props && (m_host.props->addonSupported.load() || m_host.props->lollipopScreenshotSupported.load())) {
    // The picture is written where the supporter program is told to look.
    const std::string path = thumbnailPath();
    if (capture(path)) answer = path;
  }
  // The supporter program may still wait for our reply to its request.
  if (m_host.sendThumbnailAnswer) runOnWorker([send = m_host.sendThumbnailAnswer, answer] { send(answer); });
}

void CCaptureController::startUploads(const supporter::UploadScreenshotsParams &params) {
  ScreenShotUploadThread::Settings s;
  s.serverUrl = params.serverUrl;
  // A negative interval becomes 0; cast directly, -5 would turn into 4294967291.
  s.uploadInterval = static_cast<uint32_t>(std::max(0, params.uploadInterval));
  s.sptid = params.sptid;
  s.reportnum = static_cast<uint32_t>(params.reportnum);
  s.accesscode = static_cast<uint32_t>(params.accesscode);
  s.starttime = params.starttime;
  m_upload.configure(this, s);
  m_upload.start();
}

void CCaptureController::stopUploads() { m_upload.stop(); }

// An empty string means no picture: not connected, nothing to copy, or a failed write.
std::string CCaptureController::takeScreenShot() {
  if (m_host.props == nullptr || !m_host.props->connected.load()) return {};
  const std::string path = uploadPicturePath();
  return capture(path) ? path : std::string();
}

// --- the recorder's picture ---------------------------------------------------------------

void CCaptureController::startFrameFeed() {
  if (m_feed.joinable()) return;
  if (!m_shm.open(frameshm::nameFor(m_screenPanel))) return;
  m_changes.mark();  // a new object holds no picture yet
  {
    std::lock_guard<std::mutex> g(m_feedMutex);
    m_feedStop = false;
  }
  m_feed = std::thread([this] {
    std::unique_lock<std::mutex> l(m_feedMutex);
    while (!m_feedStop) {
      l.unlock();
      feedOnce();
      l.lock();
      m_feedWake.wait_for(l, std::chrono::milliseconds(1000 / kFeedFps), [this] { return m_feedStop; });
    }
  });
}

void CCaptureController::stopFrameFeed() {
  {
    std::lock_guard<std::mutex> g(m_feedMutex);
    m_feedStop = true;
  }
  m_feedWake.notify_all();
  if (m_feed.joinable()) m_feed.join();
  m_feedCopy.setProperties(Dimension(), m_feedCopy.getPixelFormat());
  m_shm.close();
}

void CCaptureController::feedOnce() {
  // Nothing new: the recorder repeats what it has.
  if (!m_changes.take()) return;
  std::lock_guard<std::mutex> g(m_pictureMutex);
  FrameBuffer &copy = m_feedCopy;
  if (m_picture == nullptr || !m_picture->copyPicture(&copy)) {
    m_changes.mark();  // no picture yet: try again on the next tick
    return;
  }
  const Dimension d = copy.getDimension();
  if (isRgb32(copy.getPixelFormat())) {
    // A picture the object could not take is tried again on the next tick.
    if (!m_shm.publish(static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height),
                       static_cast<const uint8_t *>(copy.getBuffer()), static_cast<size_t>(copy.bytesPerRow())))
      m_changes.mark();
    return;
  }
  const QImage picture = toRgb32(copy);
  if (picture.isNull()) {
    m_changes.mark();
    return;
  }
  if (!m_shm.publish(static_cast<uint32_t>(picture.width()), static_cast<uint32_t>(picture.height()),
                     picture.constBits(), static_cast<size_t>(picture.bytesPerLine())))
    m_changes.mark();
}
