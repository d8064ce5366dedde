#pragma once

#include <cstdint>
#include <string>

class LogWriter;

// Receives every key event the translator decides to send.
class RfbKeySymListener {
public:
  virtual ~RfbKeySymListener() = default;
  virtual void onRfbKeySymEvent(uint32_t keySym, bool down) = 0;
};

// The local keyboard layout: the characters a key gives with a key state
// (bit 7 of an entry = key down; bit 0 of the Caps Lock entry = toggled on).
// Returns the character count, -1 for a dead key, 0 for none.
class KeyboardLayout {
public:
  virtual ~KeyboardLayout() = default;
  virtual int toUnicode(uint32_t virtKey, uint32_t scanCode, const uint8_t keyState[256], std::u32string &out) = 0;
};

// The lock keys and modifiers as the system sees them.
class KeyboardStateSource {
public:
  virtual ~KeyboardStateSource() = default;
  virtual bool isCapsLockToggled() = 0;
  virtual bool isScrollLockToggled() = 0;
  // The whole key state (bit 7 = down) by virtual key.
  virtual void getKeyboardState(uint8_t state[256]) = 0;
};

// Turns virtual keys and characters into keysyms the way the local layout
// produces them: the fixed keys by table, the rest through the layout, with
// dead keys, control characters, the AltGr release and restore, Scroll Lock
// turning Alt into Meta, and the modifiers kept consistent across focus
// changes. Runs on the window's thread.
class RfbKeySym {
public:
  RfbKeySym(RfbKeySymListener *listener, KeyboardLayout *layout, KeyboardStateSource *system,
            LogWriter *log = nullptr);

  // Key-down and key-up (also with Alt held). keyData: bits 16-23 scan
  // code, bit 24 extended, bit 31 release.
  void processKeyEvent(uint32_t virtKey, uint32_t keyData);
  // A character message; acts only while a dead key is pending.
  void processCharEvent(char32_t charCode, uint32_t keyData);
  void processFocusRestoration();
  // The caller waits the 100 ms the device needs before this.
  void processFocusLoss();
  void sendKeySymEvent(uint32_t keySym, bool down);

  bool isDeadKeyPending() const { return m_deadKeyPending; }
  void setLayout(KeyboardLayout *layout) { m_layout = layout; }

  // The keysym of a virtual key of the fixed table; 0 when not there.
  static uint32_t tableKeySym(uint32_t virtKey, bool extended);

private:
  void setModifier(uint32_t virtKey, bool down);
  bool sentDown(uint32_t virtKey) const { return (m_sent[virtKey & 0xFF] & 0x80) != 0; }

  RfbKeySymListener *m_listener;
  KeyboardLayout *m_layout;
  KeyboardStateSource *m_system;
  LogWriter *m_log;
  uint8_t m_keyState[256] = {};
  uint8_t m_sent[256] = {};
  bool m_leftMetaIsUsed = false;
  bool m_rightMetaIsUsed = false;
  bool m_deadKeyPending = false;
};
