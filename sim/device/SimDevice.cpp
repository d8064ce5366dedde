/*
 * Holds one screen that the animation thread, viewer input and control calls all change. A change
 * takes the frame lock exclusively, lets PhoneScreen paint, and passes the resulting ScreenChange
 * to publish, which tells the observers before the lock is released; readers take the same lock
 * shared. The run mutex guards the animation thread's running flag, and the thread lets go of it
 * before each step, so it does not hold both locks at once.
 */
#include "sim/device/SimDevice.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/TextCodec.h"

namespace devsim {

namespace {

// A white arrow with a black outline, 16 x 24.
void makeCursor(simrfb::OwnedImage &img, simrfb::Bytes &mask) {
  const int w = 16, h = 24;
  img = simrfb::OwnedImage(w, h, 0);
  const int rowBytes = (w + 7) / 8;
  mask.assign(size_t(rowBytes) * h, 0);
  // The head widens from x 0..1 in row 0 to x 0..12 in row 16; the tail covers rows 17 to 22, and
  // row 23 is left for the outline.
  auto inside = [](int x, int y) {
    if (y < 17) return x <= y * 11 / 16 + 1;       // the head
    if (y < 23) return x >= 5 && x <= 8 && x <= y - 11;  // the tail
    return false;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool in = inside(x, y);
      bool edge = false;
      // A pixel outside the arrow becomes outline when one of its eight neighbours is inside. The
      // bounds test keeps neighbours beyond the image from counting.
      if (!in) {
        for (int dy = -1; dy <= 1 && !edge; ++dy)
          for (int dx = -1; dx <= 1 && !edge; ++dx)
            if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h && inside(x + dx, y + dy)) edge = true;
      }
      if (in || edge) {
        img.at(x, y) = in ? 0xFFFFFF : 0x000000;
        // The mask has one bit a pixel, leftmost pixel in the highest bit, with rows padded to
        // whole bytes. Pixel (10, 1) is byte 1 * 2 + 1 = 3, bit 0x20.
        mask[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    }
}

}  // namespace

SimDevice::SimDevice(const DeviceConfig &config, EventLog &events)
    : m_config(config), m_events(events),
      m_screen(std::make_unique<PhoneScreen>(std::max(16, config.width), std::max(16, config.height))) {
  makeCursor(m_cursor, m_cursorMask);
  m_pointerX = m_screen->width() / 2;
  m_pointerY = m_screen->height() / 2;
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  // Paints the first picture, so a snapshot is valid before start or step is called.
  m_screen->advanceTo(0, clockText());
}

SimDevice::~SimDevice() { stop(); }

std::string SimDevice::clockText() const {
  if (!m_config.fixedClock.empty()) return m_config.fixedClock;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void SimDevice::start() {
  std::lock_guard<std::mutex> g(m_runMutex);
  if (m_running || m_config.fps <= 0) return;
  m_running = true;
  m_thread = std::thread([this] { run(); });
}

// Clears the flag under the mutex so the waiting thread cannot miss it, then releases the mutex
// before joining, because run needs it to wake up and leave. A second call finds the flag cleared
// and returns.
void SimDevice::stop() {
  {
    std::lock_guard<std::mutex> g(m_runMutex);
    if (!m_running) return;
    m_running = false;
  }
  m_runCv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void SimDevice::run() {
  using clock = std::chrono::steady_clock;
  // In whole microseconds: 15 steps a second give 66666.
  const auto period = std::chrono::microseconds(1000000 / std::max(1, m_config.fps));
  auto next = clock::now();
  auto last = next;
  std::unique_lock<std::mutex> g(m_runMutex);
  while (m_running) {
    next += period;
    if (m_runCv.wait_until(g, next, [this] { return !m_running; })) break;
    auto now = clock::now();
    // A delay of up to four periods is made up by steps without a wait between them; a longer one
    // restarts the schedule from now.
    if (now - next > period * 4) next = now;  // do not race to catch up after a stall
    int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    // Moves on while paused too, so the time spent in a pause is not added to the animation when
    // it resumes.
    last = now;
    if (m_paused) continue;
    // step may wait for the frame lock and runs the observers; without the run mutex held, stop
    // can still set its flag meanwhile.
    g.unlock();
    step(elapsed);
    g.lock();
  }
}

void SimDevice::step(int64_t ms) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  m_animMs += std::max<int64_t>(0, ms);
  if (m_config.scene == "video") {
    // One loop picture a step, whatever the time between steps: the
    // picture changes at every step.
    const int frame = PhoneScreen::videoLoopFrame(m_videoSteps++);
    // The resize count keeps names of different sizes apart: with a loop of L pictures, frame 3 is
    // named 3 before a resize and L + 3 after one.
    publish(m_screen->videoFrame(frame), m_sizeGeneration * PhoneScreen::kVideoLoopFrames + frame);
    return;
  }
  ScreenChange change = m_screen->advanceTo(m_animMs, clockText());
  if (!change.empty()) publish(change);
}

int64_t SimDevice::animationTime() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return m_animMs;
}

// The name is set before the observers run, so they already see the one that fits the new picture.
// Callers that pass no name reset it to -1: a touch mark drawn over a loop picture must not be
// taken for that picture.
void SimDevice::publish(const ScreenChange &change, int64_t loopPicture) {
  if (change.resized) ++m_sizeGeneration;
  m_loopPicture = loopPicture;
  for (ScreenObserver *o : m_observers) o->onScreenChange(change);
}

void SimDevice::addObserver(ScreenObserver *o) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  m_observers.push_back(o);
}

// Waits for the exclusive lock, so no callback to this observer is still running on another thread
// when it returns, and the owner may then destroy it. An observer must not call it from a
// callback, which would lock the mutex twice.
void SimDevice::removeObserver(ScreenObserver *o) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), o), m_observers.end());
}

// Just button bit 0 counts as touch. Hovering stores the position and ends there, and a release is
// logged without painting. Observers are not told of the position through onPointerMoved, which is
// kept for movePointer.
void SimDevice::pointerEvent(int x, int y, uint8_t buttons) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  bool wasDown = m_buttons & 1, down = buttons & 1;
  m_buttons = buttons;
  m_pointerX = x, m_pointerY = y;
  if (!down && !wasDown) return;
  if (down) {
    ScreenChange change = m_screen->touch(x, y, m_animMs);
    if (!change.empty()) publish(change);
  }
  if (down && !wasDown) m_events.writef("touch down x=%d y=%d", x, y);
  else if (down) m_events.writef("touch move x=%d y=%d", x, y);
  else m_events.writef("touch up x=%d y=%d", x, y);
}

void SimDevice::keyEvent(bool down, uint32_t keysym) {
  if (!down) return;
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  ScreenChange change = m_screen->typeKey(keysym);
  if (!change.empty()) publish(change);
}

std::string SimDevice::deviceKeyName(int code) {
  switch (code) {
  case 1: return "HOME";
  case 2: return "BACK";
  case 3: return "LIST";
  case 4: return "VOL+";
  case 5: return "VOL-";
  default: return "KEY " + std::to_string(code);
  }
}

void SimDevice::deviceKey(int code) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  ScreenChange change = m_screen->showLabel(deviceKeyName(code));
  publish(change);
}

void SimDevice::drawing(uint8_t type, int x1, int y1, int x2, int y2, int width, uint32_t colour) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  ScreenChange change = m_screen->drawing(type, x1, y1, x2, y2, width, colour);
  if (!change.empty()) publish(change);
}

void SimDevice::laser(int action, int x, int y) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  ScreenChange change = m_screen->laser(action, x, y);
  if (!change.empty()) publish(change);
}

void SimDevice::setBacklightOff(bool off) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  ScreenChange change = m_screen->setBacklightOff(off);
  if (!change.empty()) publish(change);
}

bool SimDevice::backlightOff() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return m_screen->backlightOff();
}

void SimDevice::setOrientation(int orientation) {
  if (orientation < 1 || orientation > 4) return;
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  m_orientation = orientation;
  int shortSide = std::min(m_config.width, m_config.height), longSide = std::max(m_config.width, m_config.height);
  bool portraitConfig = m_config.height >= m_config.width;
  bool landscape = orientation == 2 || orientation == 4;
  // Orientation 1 keeps the configured shape. A 1080 x 2340 device becomes 2340 x 1080 for 2 and
  // 4; one configured as 2340 x 1080 becomes 1080 x 2340 for them.
  int w = landscape == portraitConfig ? longSide : shortSide;
  int h = landscape == portraitConfig ? shortSide : longSide;
  // Turning between 1 and 3, or 2 and 4, changes the stored orientation but not the picture, so
  // nothing is published.
  if (w == m_screen->width() && h == m_screen->height()) return;
  ScreenChange change = m_screen->resize(w, h);
  // Pulled inside the new size before publish, as observers may read the pointer during the
  // callback.
  m_pointerX = std::min(m_pointerX, w - 1), m_pointerY = std::min(m_pointerY, h - 1);
  publish(change);
}

int SimDevice::orientation() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return m_orientation;
}

void SimDevice::movePointer(int x, int y) {
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  m_pointerX = std::clamp(x, 0, m_screen->width() - 1);
  m_pointerY = std::clamp(y, 0, m_screen->height() - 1);
  // The picture stays the same, so this goes past publish and the loop picture keeps its name.
  for (ScreenObserver *o : m_observers) o->onPointerMoved(m_pointerX, m_pointerY);
}

std::pair<int, int> SimDevice::pointer() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return {m_pointerX, m_pointerY};
}

simrfb::OwnedImage SimDevice::snapshot() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  // The copy for the caller is made before the lock is released, so it cannot mix two pictures.
  return m_screen->frame();
}

int SimDevice::width() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return m_screen->width();
}

int SimDevice::height() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return m_screen->height();
}

std::string SimDevice::typedText() const {
  std::shared_lock<std::shared_mutex> l(m_frameLock);
  return m_screen->typedText();
}

void SimDevice::showText(const std::string &who, const std::string &text) {
  // The phone's fonts draw any text; what is not UTF-8 shows as U+FFFD and
  // line breaks as spaces (the line is one row), a long text shows its end.
  std::string shown = who + ": " + textcodec::utf16ToUtf8(textcodec::utf8ToUtf16(text));
  for (char &c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::unique_lock<std::shared_mutex> l(m_frameLock);
  ScreenChange change = m_screen->showLine(shown);
  publish(change);
}

}  // namespace devsim
