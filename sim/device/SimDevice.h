#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/device/EventLog.h"
#include "sim/device/PhoneScreen.h"
#include "sim/rfb/PixelFormat.h"

namespace devsim {

struct DeviceConfig {
  int width = 1080;
  int height = 2340;
  // Animation steps per second; 0 leaves the screen still until step().
  int fps = 15;
  // "HH:MM:SS" shown instead of the wall clock (still screens for tests).
  std::string fixedClock;
  std::string deviceName = "Tirvale Phone 7";
  // "phone": the phone's home screen with its animations; "video": a
  // photo-like picture that moves over the whole screen at every step.
  std::string scene = "phone";
};

// Told about every screen change while the device holds its frame lock
// exclusively: copy what you need, do not call back into the device.
class ScreenObserver {
public:
  virtual ~ScreenObserver() = default;
  virtual void onScreenChange(const ScreenChange &change) = 0;
  // The device moved its pointer (not the viewer's own pointer events).
  virtual void onPointerMoved(int /*x*/, int /*y*/) {}
};

// The simulated phone: its screen, the animation thread, the pointer and
// cursor, and the effects of input (touch marks, typed keys). Shared by
// every session; thread-safe.
class SimDevice {
public:
  SimDevice(const DeviceConfig &config, EventLog &events);
  ~SimDevice();
  SimDevice(const SimDevice &) = delete;
  SimDevice &operator=(const SimDevice &) = delete;

  void start();  // the animation thread (when fps > 0)
  void stop();

  void addObserver(ScreenObserver *o);
  void removeObserver(ScreenObserver *o);

  // Input from a viewer (already logged by the session).
  void pointerEvent(int x, int y, uint8_t buttons);
  void keyEvent(bool down, uint32_t keysym);
  // A hardware button pressed from the viewer: 1 Home, 2 Back, 3 List,
  // 4 Volume up, 5 Volume down, other numbers as "KEY n".
  void deviceKey(int code);
  static std::string deviceKeyName(int code);
  // The agent's drawing (client message 201) and laser pointer (1 on,
  // 2 move, 3 off), shown on the screen.
  void drawing(uint8_t type, int x1, int y1, int x2, int y2, int width, uint32_t colour);
  void laser(int action, int x, int y);

  // Device states.
  void setBacklightOff(bool off);
  bool backlightOff() const;
  // 1 portrait, 2 landscape, 3 portrait upside down, 4 landscape the other
  // way: landscape swaps width and height.
  void setOrientation(int orientation);
  int orientation() const;
  void setFrozen(bool frozen) { m_frozen = frozen; }
  bool frozen() const { return m_frozen; }
  // Moves the device's pointer (sent to viewers as PointerPos).
  void movePointer(int x, int y);
  std::pair<int, int> pointer() const;
  // The same for callers that hold the frame lock.
  std::pair<int, int> pointerUnlocked() const { return {m_pointerX, m_pointerY}; }

  // Animation control: pause keeps the picture still; step advances the
  // animation clock by ms and repaints at once (also while paused).
  void setPaused(bool paused) { m_paused = paused; }
  bool paused() const { return m_paused; }
  void step(int64_t ms);
  int64_t animationTime() const;

  // The current picture, for pixel-exact comparisons.
  simrfb::OwnedImage snapshot() const;
  int width() const;
  int height() const;
  // Runs f(frame) under the shared frame lock; no screen change happens
  // meanwhile.
  template <class F> auto withFrame(F &&f) const {
    std::shared_lock<std::shared_mutex> l(m_frameLock);
    return f(m_screen->frame());
  }
  // The shared frame lock itself, for sessions that take their own region
  // state together with the picture (frame lock first, then theirs).
  std::shared_mutex &frameLock() const { return m_frameLock; }
  const simrfb::OwnedImage &frameUnlocked() const { return m_screen->frame(); }
  // For callers that hold the frame lock: a number that names the picture
  // on the screen when it is one of the video scene's loop pictures, the
  // same number each time the same picture at the same size comes back;
  // -1 for any other picture. Senders may keep what they encoded per name.
  int64_t loopPictureUnlocked() const { return m_loopPicture; }
  std::string typedText() const;
  // Shows a text on the phone's text field as "WHO: TEXT" (chat lines,
  // messages and texts typed for the customer).
  void showText(const std::string &who, const std::string &text);

  // The cursor shape (0x00RRGGBB with its mask) and hot spot.
  const simrfb::OwnedImage &cursor() const { return m_cursor; }
  const simrfb::Bytes &cursorMask() const { return m_cursorMask; }
  int cursorHotX() const { return 1; }
  int cursorHotY() const { return 1; }

  const DeviceConfig &config() const { return m_config; }
  EventLog &events() { return m_events; }

private:
  void run();
  // Frame lock held exclusively. loopPicture names the new picture (see
  // loopPictureUnlocked).
  void publish(const ScreenChange &change, int64_t loopPicture = -1);
  std::string clockText() const;

  DeviceConfig m_config;
  EventLog &m_events;
  mutable std::shared_mutex m_frameLock;
  std::unique_ptr<PhoneScreen> m_screen;
  std::vector<ScreenObserver *> m_observers;
  simrfb::OwnedImage m_cursor;
  simrfb::Bytes m_cursorMask;
  int m_orientation = 1;
  int m_pointerX = 0, m_pointerY = 0;
  uint8_t m_buttons = 0;
  std::atomic<bool> m_frozen{false};
  std::atomic<bool> m_paused{false};
  int64_t m_animMs = 0;  // animation clock, under the frame lock
  // The video scene's steps and loop picture names, under the frame lock.
  uint64_t m_videoSteps = 0;
  int64_t m_loopPicture = -1;
  int64_t m_sizeGeneration = 0;  // one more after each resize

  std::mutex m_runMutex;
  std::condition_variable m_runCv;
  bool m_running = false;
  std::thread m_thread;
};

}  // namespace devsim
