/*
 * Turns a Qt key event into one or two messages made of a virtual key and packed key data.
 * Modifiers are settled first, by native keysym and then by Qt key, and what remains goes through
 * fromQtKey. The order matters: a keysym tells left from right, which the Qt key often cannot, so
 * testing the Qt key first would lose the side.
 */
#include "view/QtVirtualKeys.h"

#include <QKeyEvent>

#include "view/VirtualKeys.h"

namespace {

// X keysyms of the modifier keys.
constexpr quint32 kShiftL = 0xFFE1, kShiftR = 0xFFE2, kControlL = 0xFFE3, kControlR = 0xFFE4, kAltL = 0xFFE9,
                  kAltR = 0xFFEA, kMetaL = 0xFFE7, kMetaR = 0xFFE8, kSuperL = 0xFFEB, kSuperR = 0xFFEC,
                  kLevel3 = 0xFE03;

// The extended flag separates keys that share one virtual key, such as the main Return and the
// keypad's Enter.
struct Extended {
  uint32_t vk;
  bool extended;
};

Extended fromQtKey(int key, bool keypad) {
  using namespace vk;
  // Keypad keys are tried first because the same Qt codes also occur on the main block: Key_5 with
  // the keypad flag becomes Numpad0 + 5, without it Key0 + 5. Keys not listed here fall through to
  // the general tests.
  if (keypad) {
    switch (key) {
    case Qt::Key_Enter: return {Return, true};
    case Qt::Key_Asterisk: return {Multiply, false};
    case Qt::Key_Plus: return {Add, false};
    case Qt::Key_Minus: return {Subtract, false};
    case Qt::Key_Period: case Qt::Key_Comma: return {Decimal, false};
    case Qt::Key_Slash: return {Divide, true};
    default: break;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return {Numpad0 + static_cast<uint32_t>(key - Qt::Key_0), false};
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return {F1 + static_cast<uint32_t>(key - Qt::Key_F1), false};
  switch (key) {
  // The keypad's own navigation keys share these codes and are told apart by a clear extended
  // flag.
  case Qt::Key_Left: return {Left, !keypad};
  case Qt::Key_Up: return {Up, !keypad};
  case Qt::Key_Right: return {Right, !keypad};
  case Qt::Key_Down: return {Down, !keypad};
  case Qt::Key_Home: return {Home, !keypad};
  case Qt::Key_End: return {End, !keypad};
  case Qt::Key_PageUp: return {Prior, !keypad};
  case Qt::Key_PageDown: return {Next, !keypad};
  case Qt::Key_Insert: return {Insert, !keypad};
  case Qt::Key_Delete: return {Delete, !keypad};
  case Qt::Key_Clear: return {Clear, false};
  case Qt::Key_Tab: case Qt::Key_Backtab: return {Tab, false};
  case Qt::Key_Backspace: return {Back, false};
  case Qt::Key_Return: return {Return, false};
  case Qt::Key_Enter: return {Return, true};
  case Qt::Key_Escape: return {Escape, false};
  case Qt::Key_Pause: return {Pause, false};
  case Qt::Key_Print: return {Snapshot, true};
  case Qt::Key_SysReq: return {Snapshot, true};
  case Qt::Key_Help: return {Help, false};
  case Qt::Key_Select: return {Select, false};
  case Qt::Key_Execute: return {Execute, false};
  case Qt::Key_Cancel: return {Cancel, false};
  case Qt::Key_Menu: return {Apps, true};
  case Qt::Key_CapsLock: return {Capital, false};
  case Qt::Key_NumLock: return {NumLock, true};
  case Qt::Key_ScrollLock: return {Scroll, false};
  case Qt::Key_Space: return {Space, false};
  default: break;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return {KeyA + static_cast<uint32_t>(key - Qt::Key_A), false};
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return {Key0 + static_cast<uint32_t>(key - Qt::Key_0), false};
  // Punctuation, dead keys and letters of other scripts: the layout finds
  // the character from the scan code.
  return {Oem102, false};
}

}  // namespace

std::vector<VirtualKeyMessage> toVirtualKeys(const QKeyEvent &event) {
  // Anything but a KeyPress is encoded as a release.
  const bool down = event.type() == QEvent::KeyPress;
  const uint32_t scan = event.nativeScanCode();
  auto msg = [&](uint32_t k, bool extended) { return VirtualKeyMessage{k, vk::keyData(scan, down, extended)}; };
  switch (event.nativeVirtualKey()) {
  case kShiftL: return {msg(vk::LShift, false)};
  case kShiftR: return {msg(vk::RShift, false)};
  case kControlL: return {msg(vk::Control, false)};
  case kControlR: return {msg(vk::Control, true)};
  case kAltL: case kMetaL: return {msg(vk::Menu, false)};
  case kAltR: case kMetaR: return {msg(vk::Menu, true)};
  case kSuperL: return {msg(vk::LWin, true)};
  case kSuperR: return {msg(vk::RWin, true)};
  // AltGr is two messages, Control first, and both carry the same scan code and direction.
  case kLevel3: return {msg(vk::Control, false), msg(vk::Menu, true)};
  default: break;
  }
  // Reached when the native key is none of the keysyms above, as on a platform that reports other
  // codes. Shift then stays without a side.
  switch (event.key()) {
  case Qt::Key_Shift: return {msg(vk::Shift, false)};
  case Qt::Key_Control: return {msg(vk::Control, false)};
  case Qt::Key_Alt: return {msg(vk::Menu, false)};
  case Qt::Key_AltGr: return {msg(vk::Control, false), msg(vk::Menu, true)};
  case Qt::Key_Meta: case Qt::Key_Super_L: return {msg(vk::LWin, true)};
  case Qt::Key_Super_R: return {msg(vk::RWin, true)};
  default: break;
  }
  const Extended e = fromQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
  return {msg(e.vk, e.extended)};
}
