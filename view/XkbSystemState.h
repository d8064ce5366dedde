#pragma once

#include <QAbstractNativeEventFilter>

#include <atomic>
#include <memory>
#include <string>

#include "view/RfbKeySym.h"

class WaylandKeymap;
class XkbKeyboardLayout;
struct xcb_connection_t;

// The system side of the keyboard: on X11 the live keymap (read through
// xkbcommon-x11 and read again when the server announces a new one) and the
// lock-key lights; under Wayland the compositor's keymap, taken again
// whenever the compositor sends a new one; elsewhere the layout named by
// the environment (XKB_DEFAULT_LAYOUT and friends). A keymap that cannot be
// read leaves the US layout, with one log line.
class XkbSystemState : public KeyboardStateSource, public QAbstractNativeEventFilter {
public:
  explicit XkbSystemState(XkbKeyboardLayout &layout);
  ~XkbSystemState() override;

  // Reads the keymap again when it changed since the last call.
  void refresh();
  bool isX11() const { return m_connection != nullptr; }
  // The X modifier state that came with the key being handled (Lock = Caps
  // Lock on).
  void setEventModifiers(uint32_t state) { m_eventModifiers = state; }

  bool isCapsLockToggled() override;
  bool isScrollLockToggled() override;
  void getKeyboardState(uint8_t state[256]) override;

  bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
  void load();
  void adoptCompositorKeymap(const std::string &text);

  XkbKeyboardLayout &m_layout;
  xcb_connection_t *m_connection = nullptr;
  int32_t m_deviceId = -1;
  uint8_t m_xkbEventBase = 0;
  uint32_t m_scrollLockAtom = 0;
  uint32_t m_eventModifiers = 0;
  std::atomic<bool> m_dirty{true};
  std::unique_ptr<WaylandKeymap> m_wayland;
};
