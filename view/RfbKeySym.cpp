/*
 * Turns virtual key messages into X keysym events for the listener. processKeyEvent first looks in
 * a fixed table and, where that has no entry, asks the keyboard layout for characters; after a
 * dead key the composed character comes through processCharEvent instead. Two state arrays carry
 * over between calls: m_keyState is the keyboard state given to the layout, m_sent records which
 * keys were passed on as down. The focus methods bring the modifiers in line with the system or
 * release them. Output goes through sendKeySymEvent, which may swap Alt for Meta.
 */
#include "view/RfbKeySym.h"

#include "base/log/LogWriter.h"
#include "view/UnicodeKeySym.h"
#include "view/VirtualKeys.h"

namespace {

struct KeyPair {
  uint32_t virtKey;
  uint32_t keySym;
};

// Searched in order, the first match wins.
const KeyPair kKeyTable[] = {
    {vk::LShift, 0xFFE1},   {vk::RShift, 0xFFE2},   {vk::Shift, 0xFFE1},
    {vk::LControl, 0xFFE3}, {vk::RControl, 0xFFE4}, {vk::Control, 0xFFE3},
    {vk::LMenu, 0xFFE9},    {vk::RMenu, 0xFFEA},    {vk::Menu, 0xFFE9},
    {vk::Left, 0xFF51},     {vk::Up, 0xFF52},       {vk::Right, 0xFF53},     {vk::Down, 0xFF54},
    {vk::Tab, 0xFF09},      {vk::Back, 0xFF08},     {vk::Return, 0xFF0D},
    {vk::Execute, 0xFF62},  {vk::Pause, 0xFF13},    {vk::Escape, 0xFF1B},    {vk::Clear, 0xFF0B},
    {vk::Delete, 0xFFFF},
    {vk::Home, 0xFF50},     {vk::Prior, 0xFF55},    {vk::Next, 0xFF56},      {vk::End, 0xFF57},
    {vk::Select, 0xFF60},   {vk::Snapshot, 0xFF61}, {vk::Insert, 0xFF63},    {vk::Help, 0xFF6A},
    {vk::Cancel, 0xFF6B},
    {vk::Multiply, 0xFFAA}, {vk::Add, 0xFFAB},      {vk::Separator, 0xFFAC}, {vk::Subtract, 0xFFAD},
    {vk::Decimal, 0xFFAE},  {vk::Divide, 0xFFAF},
    {0x60, 0xFFB0}, {0x61, 0xFFB1}, {0x62, 0xFFB2}, {0x63, 0xFFB3}, {0x64, 0xFFB4},
    {0x65, 0xFFB5}, {0x66, 0xFFB6}, {0x67, 0xFFB7}, {0x68, 0xFFB8}, {0x69, 0xFFB9},
    {0x70, 0xFFBE}, {0x71, 0xFFBF}, {0x72, 0xFFC0}, {0x73, 0xFFC1}, {0x74, 0xFFC2}, {0x75, 0xFFC3},
    {0x76, 0xFFC4}, {0x77, 0xFFC5}, {0x78, 0xFFC6}, {0x79, 0xFFC7}, {0x7A, 0xFFC8}, {0x7B, 0xFFC9},
    {0x7C, 0xFFCA}, {0x7D, 0xFFCB}, {0x7E, 0xFFCC}, {0x7F, 0xFFCD}, {0x80, 0xFFCE}, {0x81, 0xFFCF},
    {0x82, 0xFFD0}, {0x83, 0xFFD1}, {0x84, 0xFFD2}, {0x85, 0xFFD3}, {0x86, 0xFFD4}, {0x87, 0xFFD5},
    {vk::LWin, 0xFFEB},     {vk::RWin, 0xFFEC},     {vk::Apps, 0xFF67},
};
// Changing the number of table rows means changing this count too.
static_assert(sizeof(kKeyTable) / sizeof(kKeyTable[0]) == 73, "the fixed key table has 73 entries");

constexpr uint32_t kLeftAlt = 0xFFE9, kRightAlt = 0xFFEA, kLeftMeta = 0xFFE7, kRightMeta = 0xFFE8;

}  // namespace

RfbKeySym::RfbKeySym(RfbKeySymListener *listener, KeyboardLayout *layout, KeyboardStateSource *system,
                     LogWriter *log)
    : m_listener(listener), m_layout(layout), m_system(system), m_log(log) {}

// Returns 0 for a key without an entry, which sends processKeyEvent on to the layout. The extended
// flag matters for Return alone: the keypad's Enter gets 0xFF8D instead of 0xFF0D.
uint32_t RfbKeySym::tableKeySym(uint32_t virtKey, bool extended) {
  for (const KeyPair &k : kKeyTable) {
    if (k.virtKey != virtKey) continue;
    if (virtKey == vk::Return && extended) return 0xFF8D;
    return k.keySym;
  }
  return 0;
}

#define KLOG(...) \
  do { \
    if (m_log) m_log->debug(__VA_ARGS__); \
  } while (0)

void RfbKeySym::processKeyEvent(uint32_t virtKey, uint32_t keyData) {
  virtKey &= 0xFF;
  KLOG("processKeyEvent() function called: virtKey = %#4.4x, addKeyData = %#x", virtKey, keyData);
  if (virtKey == vk::LWin || virtKey == vk::RWin) {
    KLOG("Ignoring the Win key event");
    return;
  }
  const bool down = (keyData & vk::kReleaseBit) == 0;
  const bool extended = (keyData & vk::kExtendedBit) != 0;
  KLOG("down = %u", down ? 1u : 0u);
  // Read before m_sent is updated below, so these describe the modifiers held before this event.
  const bool ctrl = sentDown(vk::LControl) || sentDown(vk::RControl);
  const bool alt = sentDown(vk::LMenu) || sentDown(vk::RMenu);
  const bool shift = sentDown(vk::LShift) || sentDown(vk::RShift);
  const bool capsToggled = m_system != nullptr && m_system->isCapsLockToggled();
  KLOG("ctrl = %u, alt = %u, shift = %u, caps toggled = %u", ctrl, alt, shift, capsToggled);

  m_keyState[virtKey] = down ? 0x80 : 0;
  // Bit 0x80 means pressed and the low bit toggled; the layout needs the toggle to pick the letter
  // case.
  m_keyState[vk::Capital] = static_cast<uint8_t>((m_keyState[vk::Capital] & 0x80) | (capsToggled ? 1 : 0));

  // A generic modifier gets its side from the extended flag, so AltGr's extended Menu becomes
  // RMenu.
  uint32_t sideKey = virtKey;
  if (virtKey == vk::Control) sideKey = extended ? vk::RControl : vk::LControl;
  else if (virtKey == vk::Menu) sideKey = extended ? vk::RMenu : vk::LMenu;
  else if (virtKey == vk::Shift) sideKey = extended ? vk::RShift : vk::LShift;
  m_sent[sideKey] = down ? 0x80 : 0;
  if (sideKey != virtKey) m_keyState[sideKey] = down ? 0x80 : 0;

  const uint32_t tableSym = tableKeySym(sideKey, extended);
  if (tableSym != 0) {
    KLOG("The key has been mapped to the %#4.4x rfb symbol", tableSym);
    sendKeySymEvent(tableSym, down);
    return;
  }

  std::u32string chars;
  const int count = m_layout ? m_layout->toUnicode(virtKey, vk::scanCodeOf(keyData), m_keyState, chars) : 0;
  KLOG("ToUnicodeEx() return %d", count);
  // A dead key sends nothing itself, and its release is dropped as well.
  if (count < 0) {
    if (down) {
      KLOG("Dead key pressed, wait for a char event");
      m_deadKeyPending = true;
    }
    return;
  }
  if (count == 0) {
    KLOG("Was get a not printable symbol then try get a printable with turned off the ctrl and alt modifiers");
    // The retry works on a copy so that m_keyState keeps the real modifiers. Unless it gives
    // exactly one character, nothing is sent.
    uint8_t plain[256];
    std::copy(std::begin(m_keyState), std::end(m_keyState), plain);
    for (uint32_t k : {vk::Control, vk::LControl, vk::RControl, vk::Menu, vk::LMenu, vk::RMenu}) plain[k] = 0;
    std::u32string plainChars;
    const int plainCount = m_layout ? m_layout->toUnicode(virtKey, vk::scanCodeOf(keyData), plain, plainChars) : 0;
    KLOG("ToUnicodeEx() without ctrl and alt return %d", plainCount);
    if (plainCount == 1) sendKeySymEvent(unicodeToKeySym(plainChars[0]), down);
    return;
  }
  if (m_deadKeyPending) return;  // the character message carries the composed character

  // Ctrl with Alt is taken as AltGr, which the layout has already used to choose the character, so
  // the held modifiers are lifted around it; otherwise the listener would get the character
  // combined with Ctrl and Alt. m_sent stays untouched, so the loop after the characters finds the
  // same keys to press again.
  const bool altGr = ctrl && alt;
  if (altGr) {
    KLOG("Release the ctrl and alt modifiers before send the key event(s)");
    for (uint32_t k : {vk::LControl, vk::RControl, vk::LMenu, vk::RMenu})
      if (sentDown(k)) sendKeySymEvent(tableKeySym(k, false), false);
  }
  for (char32_t ch : chars) {
    uint32_t c = static_cast<uint32_t>(ch);
    // Ctrl+A yields 1, sent as 97 (a), or as 65 (A) with Shift. Ctrl+[ yields 27, which is past
    // the 26 letters, and becomes 91.
    if (ctrl && !alt && c < 32) {
      const uint32_t raised = (c == 0 || c > 26 || shift) ? c + 64 : c + 96;
      if (raised == c + 64)
        KLOG("The %u char is a control symbol then it will be increased by 64 to %u", c, raised);
      else
        KLOG("The %u char is a control symbol then it will be increased by 96 to %u", c, raised);
      c = raised;
    }
    const uint32_t sym = unicodeToKeySym(c);
    KLOG("Sending the %#4.4x rfb symbol", sym);
    sendKeySymEvent(sym, down);
  }
  if (altGr) {
    KLOG("Restore the ctrl and alt modifiers after send the key event(s)");
    for (uint32_t k : {vk::LControl, vk::RControl, vk::LMenu, vk::RMenu})
      if (sentDown(k)) sendKeySymEvent(tableKeySym(k, false), true);
  }
}

// The composed character's press and release go out together, as the dead key path has no later
// release to wait for. Without a pending dead key the call is ignored, since processKeyEvent sends
// ordinary characters itself.
void RfbKeySym::processCharEvent(char32_t charCode, uint32_t keyData) {
  if (!m_deadKeyPending) return;
  KLOG("processCharEvent() function called with alowed processing: charCode = %#4.4x, addKeyData = %#x",
       static_cast<unsigned>(charCode), keyData);
  m_deadKeyPending = false;
  const uint32_t sym = unicodeToKeySym(charCode);
  sendKeySymEvent(sym, true);
  sendKeySymEvent(sym, false);
}

void RfbKeySym::sendKeySymEvent(uint32_t keySym, bool down) {
  if (keySym == kLeftAlt || keySym == kRightAlt) {
    bool &metaUsed = keySym == kLeftAlt ? m_leftMetaIsUsed : m_rightMetaIsUsed;
    const bool scrollOn = m_system != nullptr && m_system->isScrollLockToggled();
    // A release follows its press: an Alt pressed as Meta is released as Meta.
    if ((down && scrollOn) || (!down && metaUsed)) {
      metaUsed = down;
      keySym = keySym == kLeftAlt ? kLeftMeta : kRightMeta;
    }
  }
  if (m_listener) m_listener->onRfbKeySymEvent(keySym, down);
}

// A generic key is treated as its left one, and a modifier already in the wanted state sends
// nothing.
void RfbKeySym::setModifier(uint32_t virtKey, bool down) {
  m_keyState[virtKey] = down ? 0x80 : 0;
  if (virtKey == vk::Menu) virtKey = vk::LMenu;
  else if (virtKey == vk::Shift) virtKey = vk::LShift;
  else if (virtKey == vk::Control) virtKey = vk::LControl;
  if (sentDown(virtKey) == down) return;
  m_sent[virtKey] = down ? 0x80 : 0;
  sendKeySymEvent(tableKeySym(virtKey, false), down);
}

namespace {
// The generic entry precedes its sided ones so that these have the last word: if the system
// reports Control and RControl down, Control presses the left, RControl presses the right, and
// LControl then releases the left.
const uint32_t kFocusModifiers[] = {vk::Control, vk::RControl, vk::LControl, vk::Menu, vk::LMenu,
                                    vk::RMenu,   vk::Shift,    vk::RShift,   vk::LShift};
}

void RfbKeySym::processFocusRestoration() {
  KLOG("Process focus restoration in the RfbKeySym class");
  uint8_t state[256] = {};
  if (m_system) m_system->getKeyboardState(state);
  for (uint32_t k : kFocusModifiers) setModifier(k, (state[k] & 0x80) != 0);
}

// A modifier let go while the focus is elsewhere may bring no event here, so without this the
// listener would keep it pressed.
void RfbKeySym::processFocusLoss() {
  KLOG("Process focus loss in the RfbKeySym class");
  for (uint32_t k : kFocusModifiers) setModifier(k, false);
}
