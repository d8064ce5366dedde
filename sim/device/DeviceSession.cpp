#include "sim/device/DeviceSession.h"

#include <chrono>
#include <ctime>

#include "base/Exception.h"
#include "sim/device/EventLog.h"

namespace devsim {

namespace {
// Enough for an hour at 60 updates a second.
constexpr size_t kMaxSendTimes = 216000;
}  // namespace

namespace {

// Many small rectangles cost more in headers than they save; a busy region
// is sent as its bounding box.
std::vector<Rect> simplify(const Region &region) {
  std::vector<Rect> rects = region.rects();
  // With 33 or more rectangles the bounding box also resends unchanged pixels between them. An
  // empty region passes through here as an empty list.
  if (rects.size() <= 32) return rects;
  return {region.bounds()};
}

// Does no clipping, so r must lie inside the frame. Rows are packed: in a frame 100 wide, a
// rectangle at x=10, y=2 starts at pixel 210. The copy lets encoding run after the frame lock is
// released.
simrfb::OwnedImage copyOut(const simrfb::OwnedImage &frame, const Rect &r) {
  simrfb::OwnedImage img(r.w, r.h);
  for (int y = 0; y < r.h; ++y)
    std::copy_n(&frame.pixels[size_t(r.y + y) * frame.width + r.x], r.w, &img.pixels[size_t(y) * r.w]);
  return img;
}

}  // namespace

// env has been moved into the base by the time m_device is bound, so the device is read from
// m_env; it must not be null.
DeviceSession::DeviceSession(int id, SessionEnv env, std::unique_ptr<PeerSocket> channel1,
                             std::unique_ptr<PeerSocket> channel2)
    : RelaySession(id, std::move(env), std::move(channel1), std::move(channel2)), m_device(*m_env.device) {
  // m_clientW and m_clientH hold the size the viewer works with, which can lag behind the device's
  // size after a resize.
  m_clientW = m_device.width();
  m_clientH = m_device.height();
  m_customerChat = std::make_unique<CustomerChat>([this](const simrfb::Bytes &m) { sendToViewer(m); }, &m_device,
                                                  events());
}

// Stops while this class's members still exist; from the base destructor, virtual calls would no
// longer reach the overrides here.
DeviceSession::~DeviceSession() { stop(); }

int DeviceSession::screenWidth() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_clientW;
}

int DeviceSession::screenHeight() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_clientH;
}

uint64_t DeviceSession::updatesSent() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_updatesSent;
}

// Only marks the screen as changed; the pixels leave when the viewer has a request outstanding.
void DeviceSession::requestFullRefresh() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_changed.add(Rect(0, 0, m_clientW, m_clientH));
  m_cv.notify_all();
}

std::vector<int64_t> DeviceSession::sendTimes() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_sendTimes;
}

void DeviceSession::sendCorruptRectangle() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_corruptPending = true;
  m_cv.notify_all();
}

void DeviceSession::onEstablished() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Whatever the device drew before now is not with the viewer yet.
    m_changed.add(Rect(0, 0, m_clientW, m_clientH));
  }
  m_device.addObserver(this);
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_observing = true;
  }
  m_sender = std::thread([this] { runSender(); });
}

void DeviceSession::onEnding() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_stop = true;
  m_cv.notify_all();
}

// Sets m_stop itself, so it does not depend on onEnding having run. The sender is joined without
// m_mutex, because it needs that mutex to wake and see the flag.
void DeviceSession::joinExtra() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stop = true;
    m_cv.notify_all();
  }
  if (m_sender.joinable()) m_sender.join();
  if (m_customerChat) m_customerChat->stop();
  bool observing;
  {
    // The flag is taken and cleared under the lock, so the observer is removed once at most, and
    // the device is called with the lock released.
    std::lock_guard<std::mutex> g(m_mutex);
    observing = m_observing;
    m_observing = false;
  }
  if (observing) m_device.removeObserver(this);
}

void DeviceSession::onScreenChange(const ScreenChange &change) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Coordinates recorded before a resize no longer apply, so the old damage and any waiting copy
  // are dropped.
  if (change.resized) {
    m_sizePending = true;
    m_copyPending = false;
    m_changed.clear();
    m_changed.add(change.dirty.bounds());
  } else {
    if (change.hasCopy) {
      // One copy can wait at a time. A second one, or a viewer without CopyRect, gets the
      // destination as ordinary pixels.
      if (m_prefs.copyRect && !m_copyPending) {
        // Pixels of the source the viewer has not got yet would be copied
        // stale: send their moved places again.
        const int dx = change.copyDest.x - change.copySrcX, dy = change.copyDest.y - change.copySrcY;
        // Works on a duplicate, so the original damage stays marked too. For a copy from y=100 to
        // y=60, dy is -40, and unsent damage at y=110 inside the source is also marked at y=70.
        Region moved = m_changed;
        moved.intersect(Rect(change.copySrcX, change.copySrcY, change.copyDest.w, change.copyDest.h));
        moved.translate(dx, dy);
        m_changed.add(moved);
        m_copyPending = true;
        m_copyDest = change.copyDest;
        m_copySrcX = change.copySrcX;
        m_copySrcY = change.copySrcY;
      } else {
        m_changed.add(change.copyDest);
      }
    }
    m_changed.add(change.dirty);
  }
  m_cv.notify_all();
}

void DeviceSession::onPointerMoved(int, int) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_pointerPending = true;
  m_cv.notify_all();
}

void DeviceSession::onClientMessage(const ClientMessage &m, int channel) {
  timespec received{};
  clock_gettime(CLOCK_REALTIME, &received);
  EventLog &log = events();
  switch (m.type) {
  case ClientMessage::SetPixelFormat: {
    if (!m.pixelFormat.isUsable())
      throw Exception("unusable pixel format %s", m.pixelFormat.toString().c_str());
    std::lock_guard<std::mutex> g(m_mutex);
    m_pf = m.pixelFormat;
    log.writef("set pixel format %s", m.pixelFormat.toString().c_str());
    break;
  }
  case ClientMessage::SetEncodings: {
    EncodingPrefs prefs = EncodingPrefs::fromList(m.encodings);
    std::string list;
    for (int32_t e : m.encodings) list += (list.empty() ? "" : ",") + std::to_string(e);
    log.writef("set encodings [%s] -> %s", list.c_str(), prefs.describe().c_str());
    std::lock_guard<std::mutex> g(m_mutex);
    if (prefs.richCursor && !m_prefs.richCursor) m_cursorPending = true;
    if (prefs.pointerPos && !m_prefs.pointerPos) m_pointerPending = true;
    if (!prefs.copyRect && m_copyPending) {
      m_copyPending = false;
      m_changed.add(m_copyDest);
    }
    m_prefs = prefs;
    m_prefsChanged = true;
    break;
  }
  case ClientMessage::FramebufferUpdateRequest: {
    std::lock_guard<std::mutex> g(m_mutex);
    Rect area = m.area.intersect(Rect(0, 0, m_clientW, m_clientH));
    if (m_requestsPending > 0) {
      // A request before the last is answered: each gets its own update
      // (the next frame can leave while the last is on its way), over the
      // areas of all of them; beyond a few, they are answered together.
      Region both(m_requestArea);
      both.add(area);
      m_requestArea = both.bounds();
    } else {
      m_requestArea = area;
    }
    if (m_requestsPending < kMaxRequestsQueued) ++m_requestsPending;
    if (!m.incremental) m_changed.add(area);
    m_cv.notify_all();
    break;
  }
  case ClientMessage::KeyEvent:
    // Effect first, then the line: a test that saw the line sees the effect.
    // The line's stamp is still the moment the key arrived.
    m_device.keyEvent(m.down, m.key);
    log.writeReceivedf(received, "key %s keysym=0x%04X channel=%d", m.down ? "down" : "up", m.key, channel);
    break;
  case ClientMessage::PointerEvent: {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_lastButtons = m.buttons;
    }
    m_device.pointerEvent(m.x, m.y, m.buttons);
    log.writeReceivedf(received, "pointer x=%d y=%d buttons=0x%02X channel=%d", m.x, m.y, m.buttons, channel);
    break;
  }
  case ClientMessage::ClientCutText:
    log.writef("cut text: %s", m.text.c_str());
    break;
  case ClientMessage::SetScale:
    log.writef("set scale %d", m.scale);
    break;
  case ClientMessage::TextChat:
    log.writef("text chat: %s", m.text.c_str());
    if (m_customerChat) m_customerChat->onTechnicianText(m.text);
    break;
  default:
    break;
  }
}

// Needs m_mutex held. Cursor and pointer changes count only if the viewer supports them, otherwise
// they would use up a request with nothing to send. Changes outside the requested area do not wake
// the sender.
bool DeviceSession::hasWorkLocked() const {
  if (m_corruptPending) return true;
  if (m_requestsPending == 0) return false;
  if (m_sizePending || m_copyPending) return true;
  if (m_cursorPending && m_prefs.richCursor) return true;
  if (m_pointerPending && m_prefs.pointerPos) return true;
  Region r = m_changed;
  r.intersect(m_requestArea);
  return !r.empty();
}

// Needs the frame lock and m_mutex held and at least one request outstanding. Moves pending state
// into the plan and uses up one request.
bool DeviceSession::buildPlanLocked(UpdatePlan &plan, const simrfb::OwnedImage &frame, int64_t loopPicture) {
  const int W = frame.width, H = frame.height;
  if (m_sizePending) {
    m_sizePending = false;
    // Only a viewer that supports the size change adopts the new dimensions; for others the old
    // client size stays in force.
    if (m_prefs.desktopSize) {
      plan.desktopSize = true;
      plan.width = W, plan.height = H;
      m_clientW = W, m_clientH = H;
      m_requestArea = Rect(0, 0, W, H);
    } else {
      events().writef("session %d: the viewer cannot follow the new size %dx%d", m_id, W, H);
    }
    m_changed.add(Rect(0, 0, W, H));
  }
  // The part both sides have: a 100x200 viewer on a 200x100 frame can be sent 100x100.
  const Rect screen = Rect(0, 0, m_clientW, m_clientH).intersect(Rect(0, 0, W, H));
  const Rect area = m_requestArea.intersect(screen);
  if (m_cursorPending && m_prefs.richCursor) {
    m_cursorPending = false;
    plan.cursor = true;
    plan.cursorImage = m_device.cursor();
    plan.cursorMask = m_device.cursorMask();
    plan.hotX = m_device.cursorHotX();
    plan.hotY = m_device.cursorHotY();
  }
  if (m_pointerPending && m_prefs.pointerPos) {
    m_pointerPending = false;
    plan.pointer = true;
    // The frame lock is held (shared) by the caller.
    auto p = m_device.pointerUnlocked();
    plan.pointerX = p.first, plan.pointerY = p.second;
  }
  if (m_copyPending) {
    m_copyPending = false;
    const Rect src(m_copySrcX, m_copySrcY, m_copyDest.w, m_copyDest.h);
    // A copy is used only if source and destination both fit entirely; one cut by an edge is sent
    // as pixels.
    if (m_copyDest.intersect(screen) == m_copyDest && src.intersect(screen) == src) {
      plan.copy = true;
      plan.copyDest = m_copyDest;
      plan.copySrcX = m_copySrcX, plan.copySrcY = m_copySrcY;
    } else {
      m_changed.add(m_copyDest);
    }
  }
  // What lies outside the requested area stays in m_changed for a later request: with rows 0 to 49
  // changed and rows 0 to 19 requested, rows 20 to 49 remain.
  Region send = m_changed;
  send.intersect(area);
  m_changed.subtract(send);
  plan.loopPicture = loopPicture;
  for (const Rect &r : simplify(send)) {
    // A piece the encoder reports as stored carries no pixels, which saves the copy.
    if (m_encoder.hasStored(loopPicture, r)) plan.pieces.push_back({r, simrfb::OwnedImage()});
    else plan.pieces.push_back({r, copyOut(frame, r)});
  }
  --m_requestsPending;
  return !plan.empty() || plan.desktopSize;
}

// The first format is recorded silently; only later changes are logged.
void DeviceSession::notePixelFormatSent(const simrfb::PixelFormat &pf) {
  if (m_anySent && pf == m_pfSent) return;
  if (m_anySent) events().writef("session %d: updates now sent in pixel format %s", m_id, pf.toString().c_str());
  m_pfSent = pf;
  m_anySent = true;
}

void DeviceSession::runSender() {
  try {
    for (;;) {
      UpdatePlan plan;
      simrfb::PixelFormat pf;
      EncodingPrefs prefs;
      bool prefsChanged;
      {
        std::unique_lock<std::mutex> g(m_mutex);
        // Waits without the frame lock, so an idle session does not hold up drawing.
        m_cv.wait(g, [this] { return m_stop || hasWorkLocked(); });
        if (m_stop) return;
      }
      {
        // m_mutex was released to take the frame lock first, so the state may have changed in
        // between and both conditions are tested again.
        std::shared_lock<std::shared_mutex> frameLock(m_device.frameLock());
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stop) return;
        if (!hasWorkLocked()) continue;
        if (m_corruptPending) {
          m_corruptPending = false;
          // One Tight rectangle whose sub-encoding (10) does not exist.
          simrfb::Bytes bad;
          simrfb::appendUpdateHeader(bad, 1);
          simrfb::appendRectHeader(bad, 0, 0, 4, 4, 7);
          bad.push_back(0xA0);
          ch2().send(bad);
          // Leaves the viewer's request outstanding, to be answered by a later pass.
          continue;
        }
        pf = m_pf;
        prefs = m_prefs;
        prefsChanged = m_prefsChanged;
        m_prefsChanged = false;
        // The encoder takes the format first: the plan asks what it stored.
        m_encoder.setPixelFormat(pf);
        if (prefsChanged) m_encoder.setPrefs(prefs);
        buildPlanLocked(plan, m_device.frameUnlocked(), m_device.loopPictureUnlocked());
      }
      // Both locks are released by now, so slow encoding or a blocked send does not hold up the
      // device or incoming messages.
      notePixelFormatSent(pf);
      simrfb::Bytes message = m_encoder.encode(plan);
      const int64_t sendNs =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
      ch2().send(message);
      std::lock_guard<std::mutex> g(m_mutex);
      ++m_updatesSent;
      // Once the list is full, later times are dropped and the earliest kept.
      if (m_sendTimes.size() < kMaxSendTimes) m_sendTimes.push_back(sendNs);
    }
  } catch (const IOException &e) {
    end(std::string("channel 2: ") + e.getMessage());
  } catch (const std::exception &e) {
    end(std::string("update failed: ") + e.what());
  }
}

}  // namespace devsim
