/*
 * Picks one keymap source at construction, a live X server connection, the Wayland compositor or
 * the environment's names, and hands what it reads to the layout object it refers to. Changes
 * arrive passively: the native event filter only marks the X keymap stale, and the Wayland side
 * holds a new text until asked. Nothing reaches the layout until refresh() runs, so it has to be
 * called before keys are translated. Caps Lock is answered from the modifiers stored last, Scroll
 * Lock by asking the X server.
 */
#include "view/XkbSystemState.h"

#include <QGuiApplication>

#include <cstdlib>

#include <xcb/xcb.h>
// The keyboard extension's header names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "base/log/AppLog.h"
#include "view/VirtualKeys.h"
#include "view/WaylandKeymap.h"
#include "view/XkbKeyboardLayout.h"

namespace {
// Sub-types of the keyboard extension's events that bring a new keymap.
constexpr uint8_t kNewKeyboardNotify = 0, kMapNotify = 1;
}  // namespace

XkbSystemState::XkbSystemState(XkbKeyboardLayout &layout) : m_layout(layout) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      xcb_connection_t *c = x11->connection();
      uint16_t major = 0, minor = 0;
      uint8_t base = 0, errorBase = 0;
      if (c != nullptr && xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                                      XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &base,
                                                      &errorBase) == 1) {
        m_connection = c;
        m_xkbEventBase = base;
        m_deviceId = xkb_x11_get_core_keyboard_device_id(c);
        QCoreApplication::instance()->installNativeEventFilter(this);
      }
    }
  } else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    m_wayland = std::make_unique<WaylandKeymap>();
    if (!m_wayland->isConnected()) {
      writeAppLog("[Keyboard] the compositor's keymap cannot be read, using the US layout");
      m_wayland.reset();
    }
  }
  // Comes last because load() chooses its source from the connection, device id and Wayland
  // members set above.
  load();
}

XkbSystemState::~XkbSystemState() {
  // The application object may already be gone at shutdown, and then there is no filter left to
  // remove.
  if (m_connection != nullptr && QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

void XkbSystemState::refresh() {
  if (m_wayland != nullptr) {
    if (std::optional<std::string> text = m_wayland->takeKeymap()) adoptCompositorKeymap(*text);
    return;
  }
  // exchange() reads and clears the mark in one step, so a burst of notifications costs a single
  // reload.
  if (m_dirty.exchange(false)) load();
}

void XkbSystemState::adoptCompositorKeymap(const std::string &text) {
  xkb_keymap *keymap = m_layout.context() == nullptr
                           ? nullptr
                           : xkb_keymap_new_from_string(m_layout.context(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
  // A text that fails to compile arrives here as null, which leaves the current keymap in place.
  if (!m_layout.adoptKeymap(keymap)) writeAppLog("[Keyboard] the compositor's keymap cannot be read, keeping the last layout");
}

void XkbSystemState::load() {
  // Cleared before the keymap is read, so a change announced afterwards marks it stale again.
  m_dirty = false;
  if (m_connection != nullptr && m_deviceId >= 0 && m_layout.context() != nullptr) {
    xkb_keymap *keymap =
        xkb_x11_keymap_new_from_device(m_layout.context(), m_connection, m_deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (m_layout.adoptKeymap(keymap)) return;
    writeAppLog("[Keyboard] the X keymap cannot be read, using the US layout");
    m_layout.loadNames("us");
    return;
  }
  // XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and _OPTIONS choose it;
  // under Wayland only until the compositor's keymap is there.
  m_layout.loadNames();
  // Cannot recurse: with m_wayland set, refresh() returns before it could call load().
  if (m_wayland != nullptr) refresh();
}

bool XkbSystemState::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
  if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
  const auto *ev = static_cast<const xcb_generic_event_t *>(message);
  // The top bit only flags events sent by another client, so 0xD5 and 0x55 both count as type
  // 0x55.
  if ((ev->response_type & 0x7F) == m_xkbEventBase) {
    const uint8_t xkbType = reinterpret_cast<const uint8_t *>(ev)[1];
    if (xkbType == kNewKeyboardNotify || xkbType == kMapNotify) m_dirty = true;
  }
  // False even for a keymap event, so Qt still handles it too.
  return false;
}

bool XkbSystemState::isCapsLockToggled() { return (m_eventModifiers & XCB_MOD_MASK_LOCK) != 0; }

bool XkbSystemState::isScrollLockToggled() {
  if (m_connection == nullptr) return false;
  // The atom is looked up once and kept; the 0 passed below makes the server create a missing
  // name.
  if (m_scrollLockAtom == 0) {
    const char name[] = "Scroll Lock";
    xcb_intern_atom_reply_t *a =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof(name) - 1, name), nullptr);
    if (a == nullptr) return false;
    m_scrollLockAtom = a->atom;
    free(a);
  }
  xcb_xkb_get_named_indicator_reply_t *r = xcb_xkb_get_named_indicator_reply(
      m_connection,
      xcb_xkb_get_named_indicator(m_connection, static_cast<xcb_xkb_device_spec_t>(m_deviceId),
                                  XCB_XKB_LED_CLASS_DFLT_XI_CLASS, XCB_XKB_ID_DFLT_XI_ID, m_scrollLockAtom),
      nullptr);
  if (r == nullptr) return false;
  // A keyboard without such an indicator counts as off.
  const bool on = r->found && r->on;
  free(r);
  return on;
}

void XkbSystemState::getKeyboardState(uint8_t state[256]) {
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  auto set = [state](std::initializer_list<uint32_t> keys, bool down) {
    // 0x80 is the "held" bit. Qt's modifiers don't tell sides apart, so a held right Shift also
    // sets LShift. Entries not listed keep the caller's values.
    for (uint32_t k : keys) state[k] = down ? 0x80 : 0;
  };
  set({vk::Shift, vk::LShift}, mods.testFlag(Qt::ShiftModifier));
  set({vk::Control, vk::LControl}, mods.testFlag(Qt::ControlModifier));
  set({vk::Menu, vk::LMenu}, mods.testFlag(Qt::AltModifier));
}
