/*
 * Turns scan codes plus a virtual-key state into keysyms and characters through xkbcommon.
 * Modifiers are not tracked from key events: each lookup loads the caller's key state into m_state
 * first, then asks for the key's result. Dead-key sequences live apart in m_compose, which
 * advances only through compose(), so toUnicode() can report a dead key without consuming it.
 * Replacing the keymap rebuilds the state and modifier masks and drops any unfinished sequence.
 */
#include "view/XkbKeyboardLayout.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "base/log/AppLog.h"
#include "view/VirtualKeys.h"

namespace {

bool down(const uint8_t keyState[256], uint32_t k) { return (keyState[k] & 0x80) != 0; }

bool isDeadKeySym(uint32_t sym) { return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek; }

// The locale whose compose table holds the dead-key sequences; the plain
// C locale has none, so it stands for English.
std::string composeLocale() {
  for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      const std::string s(v);
      // Stops instead of trying the next variable, because the first one set decides the locale:
      // LC_ALL=C with LANG=de_DE.UTF-8 gives en_US.UTF-8.
      if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) break;
      return s;
    }
  }
  return "en_US.UTF-8";
}

}  // namespace

XkbKeyboardLayout::XkbKeyboardLayout() {
  m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (m_context == nullptr) {
    writeAppLog("[Keyboard] no keyboard context; keys are sent without characters");
    return;
  }
  m_composeTable = xkb_compose_table_new_from_locale(m_context, composeLocale().c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (m_composeTable == nullptr)
    m_composeTable = xkb_compose_table_new_from_locale(m_context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  // Without a table m_compose stays null; compose() then returns 0 while plain lookups go on
  // working.
  if (m_composeTable != nullptr) m_compose = xkb_compose_state_new(m_composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
}

XkbKeyboardLayout::~XkbKeyboardLayout() {
  // Each unref accepts null, so this also fits an object whose context or keymap was never
  // created.
  xkb_compose_state_unref(m_compose);
  xkb_compose_table_unref(m_composeTable);
  xkb_state_unref(m_state);
  xkb_keymap_unref(m_keymap);
  xkb_context_unref(m_context);
}

bool XkbKeyboardLayout::loadNames(const std::string &layout, const std::string &variant) {
  if (m_context == nullptr) return false;
  xkb_rule_names names{};
  // A null name leaves the choice to xkbcommon's defaults.
  names.layout = layout.empty() ? nullptr : layout.c_str();
  names.variant = variant.empty() ? nullptr : variant.c_str();
  xkb_keymap *keymap = xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) {
    setKeymap(keymap);
    return true;
  }
  writeAppLog("[Keyboard] keyboard layout \"%s\" unreadable, using the US layout", layout.c_str());
  xkb_rule_names us{};
  us.rules = "evdev";
  us.layout = "us";
  keymap = xkb_keymap_new_from_names(m_context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) setKeymap(keymap);
  // False says that the requested layout is not in use, even when the US one was loaded in its
  // place.
  return false;
}

// Takes over the caller's reference on success; the caller must not release it afterwards.
bool XkbKeyboardLayout::adoptKeymap(xkb_keymap *keymap) {
  if (keymap == nullptr) return false;
  setKeymap(keymap);
  return true;
}

void XkbKeyboardLayout::setKeymap(xkb_keymap *keymap) {
  // The state is tied to its keymap, so both are replaced together.
  xkb_state_unref(m_state);
  xkb_keymap_unref(m_keymap);
  m_keymap = keymap;
  m_state = xkb_state_new(keymap);
  auto maskOf = [keymap](const char *name) -> uint32_t {
    const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
    // A modifier the keymap lacks gives an empty mask, so setting it later has no effect.
    return i == XKB_MOD_INVALID ? 0 : (1u << i);
  };
  m_shift = maskOf(XKB_MOD_NAME_SHIFT);
  m_lock = maskOf(XKB_MOD_NAME_CAPS);
  m_control = maskOf(XKB_MOD_NAME_CTRL);
  m_alt = maskOf(XKB_MOD_NAME_ALT);
  // The AltGr level: whatever real modifier the key producing
  // ISO_Level3_Shift sets in this keymap (Mod5 in the usual ones).
  m_level3Mask = 0;
  // A separate state, so that the trial key presses leave m_state untouched.
  xkb_state *probe = xkb_state_new(keymap);
  const xkb_keycode_t lo = xkb_keymap_min_keycode(keymap), hi = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t kc = lo; kc <= hi && m_level3Mask == 0 && probe != nullptr; ++kc) {
    const xkb_keysym_t *syms = nullptr;
    // Looks at the unshifted level of the first layout only.
    if (xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &syms) < 1 || syms[0] != XKB_KEY_ISO_Level3_Shift)
      continue;
    xkb_state_update_key(probe, kc, XKB_KEY_DOWN);
    m_level3Mask = xkb_state_serialize_mods(probe, XKB_STATE_MODS_EFFECTIVE);
    // Releases the key so that the next candidate starts without modifiers from this one.
    xkb_state_update_key(probe, kc, XKB_KEY_UP);
  }
  xkb_state_unref(probe);
  if (m_level3Mask == 0) m_level3Mask = maskOf("Mod5");
  // Keys fed under the old keymap must not combine with keys of the new one.
  if (m_compose) xkb_compose_state_reset(m_compose);
}

void XkbKeyboardLayout::applyState(const uint8_t ks[256]) {
  const bool shift = down(ks, vk::Shift) || down(ks, vk::LShift) || down(ks, vk::RShift);
  const bool ctrl = down(ks, vk::Control) || down(ks, vk::LControl) || down(ks, vk::RControl);
  const bool alt = down(ks, vk::Menu) || down(ks, vk::LMenu) || down(ks, vk::RMenu);
  uint32_t mods = shift ? m_shift : 0;
  // Control with Alt stands for AltGr and replaces both masks. With a German layout Ctrl+Alt+Q
  // therefore gives @; with the Control mask set as well, the lookup could yield a control
  // character.
  if (ctrl && alt) mods |= m_level3Mask;
  else if (ctrl) mods |= m_control;
  else if (alt) mods |= m_alt;
  // Caps Lock counts by its toggle bit, not by whether the key is held.
  const uint32_t locked = (ks[vk::Capital] & 1) ? m_lock : 0;
  // Overwrites all modifiers and selects the first layout, so nothing carries over from an earlier
  // lookup.
  xkb_state_update_mask(m_state, mods, 0, locked, 0, 0, 0);
}

uint32_t XkbKeyboardLayout::keySym(uint32_t scanCode, const uint8_t keyState[256]) {
  // Zero stands for no key or no keymap, and callers must stop on it: m_state may be null then.
  if (m_state == nullptr || scanCode == 0) return 0;
  applyState(keyState);
  return xkb_state_key_get_one_sym(m_state, scanCode);
}

int XkbKeyboardLayout::toUnicode(uint32_t, uint32_t scanCode, const uint8_t keyState[256], std::u32string &out) {
  out.clear();
  // Must come before the character lookup below, which reads the modifiers this call leaves in
  // m_state.
  const uint32_t sym = keySym(scanCode, keyState);
  if (sym == 0) return 0;
  if (isDeadKeySym(sym)) return -1;
  // With Control the character is the control character (Ctrl+A gives 1).
  const uint32_t ch = xkb_state_key_get_utf32(m_state, scanCode);
  // Keys such as the arrows have a keysym but no character.
  if (ch == 0) return 0;
  out.push_back(static_cast<char32_t>(ch));
  return 1;
}

char32_t XkbKeyboardLayout::compose(uint32_t scanCode, const uint8_t keyState[256]) {
  if (m_compose == nullptr) return 0;
  const uint32_t sym = keySym(scanCode, keyState);
  if (sym == 0) return 0;
  // Modifier keys are ignored by the sequence, so pressing Shift between a dead key and its letter
  // does not break it.
  if (xkb_compose_state_feed(m_compose, sym) == XKB_COMPOSE_FEED_IGNORED) return 0;
  switch (xkb_compose_state_get_status(m_compose)) {
  case XKB_COMPOSE_COMPOSED: {
    const xkb_keysym_t composed = xkb_compose_state_get_one_sym(m_compose);
    xkb_compose_state_reset(m_compose);
    // A dead acute followed by e arrives here as U+00E9.
    const uint32_t ch = xkb_keysym_to_utf32(composed);
    return static_cast<char32_t>(ch);
  }
  case XKB_COMPOSE_CANCELLED:
    xkb_compose_state_reset(m_compose);
    // The sequence has no match: the dead key is dropped and the current key's own character is
    // returned.
    return static_cast<char32_t>(xkb_state_key_get_utf32(m_state, scanCode));
  default:
    // Covers both an unfinished sequence and a key that belongs to none, so 0 alone does not mean
    // that more input is awaited.
    return 0;
  }
}
