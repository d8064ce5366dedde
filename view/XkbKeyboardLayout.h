#pragma once

#include <cstdint>
#include <string>

#include "view/RfbKeySym.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;
struct xkb_compose_state;

// The local keyboard layout through xkbcommon: a key's characters at the
// level its modifiers select (Ctrl and Alt together select the AltGr level),
// dead keys reported as such, and the composition of a dead key with the
// next key from the locale's compose table.
class XkbKeyboardLayout : public KeyboardLayout {
public:
  XkbKeyboardLayout();
  ~XkbKeyboardLayout() override;
  XkbKeyboardLayout(const XkbKeyboardLayout &) = delete;
  XkbKeyboardLayout &operator=(const XkbKeyboardLayout &) = delete;

  // The layout named by rules, model, layout, variant and options; empty
  // names take the XKB_DEFAULT_* environment and then the defaults. A
  // keymap that cannot be built falls back to "us"; false then.
  bool loadNames(const std::string &layout = std::string(), const std::string &variant = std::string());
  // Takes over a keymap built elsewhere (the live X keymap); null keeps the
  // current one and returns false.
  bool adoptKeymap(xkb_keymap *keymap);
  xkb_context *context() const { return m_context; }
  bool isLoaded() const { return m_keymap != nullptr; }

  int toUnicode(uint32_t virtKey, uint32_t scanCode, const uint8_t keyState[256], std::u32string &out) override;

  // The keysym a key gives with the key state.
  uint32_t keySym(uint32_t scanCode, const uint8_t keyState[256]);

  // Feeds a pressed key to the dead-key composition. Returns the composed
  // character, or, when the sequence broke off, the key's own character;
  // 0 while composing or when nothing came of it.
  char32_t compose(uint32_t scanCode, const uint8_t keyState[256]);

private:
  void applyState(const uint8_t keyState[256]);
  void setKeymap(xkb_keymap *keymap);

  xkb_context *m_context = nullptr;
  xkb_keymap *m_keymap = nullptr;
  xkb_state *m_state = nullptr;
  xkb_compose_table *m_composeTable = nullptr;
  xkb_compose_state *m_compose = nullptr;
  uint32_t m_level3Mask = 0;
  uint32_t m_shift = 0, m_lock = 0, m_control = 0, m_alt = 0;
};
