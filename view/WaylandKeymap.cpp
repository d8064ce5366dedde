/*
 * Listens on a separate compositor connection for keymaps and keeps the latest until it is taken.
 * Callbacks form a chain: the registry announces a seat, the seat announces a keyboard, and the
 * keyboard delivers the keymap. They run only while this class dispatches events, in the
 * constructor's roundtrips or in takeKeymap(), so new keymaps go unnoticed unless takeKeymap() is
 * called regularly.
 */
#include "view/WaylandKeymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <wayland-client.h>

#include "base/log/AppLog.h"

namespace {

void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
  static_cast<WaylandKeymap *>(data)->onGlobal(registry, name, interface, version);
}
void registryGlobalRemove(void *, wl_registry *, uint32_t) {}
// The Wayland library keeps the pointer to a listener table rather than a copy, so the tables must
// outlive the proxies. Events of no interest still need a function, as dispatching to a null entry
// aborts the program.
const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

void seatCapabilities(void *data, wl_seat *, uint32_t capabilities) {
  static_cast<WaylandKeymap *>(data)->onCapabilities(capabilities);
}
void seatName(void *, wl_seat *, const char *) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void keyboardKeymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) {
  static_cast<WaylandKeymap *>(data)->onKeymap(format, fd, size);
}
void keyboardEnter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {}
void keyboardLeave(void *, wl_keyboard *, uint32_t, wl_surface *) {}
void keyboardKey(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardModifiers(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeatInfo(void *, wl_keyboard *, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeatInfo};

}  // namespace

WaylandKeymap::WaylandKeymap() {
  m_display = wl_display_connect(nullptr);
  if (m_display == nullptr) return;
  m_registry = wl_display_get_registry(m_display);
  wl_registry_add_listener(m_registry, &kRegistryListener, this);
  // the seat, then its capabilities and keyboard, then the first keymap
  for (int i = 0; i < 3 && m_display != nullptr; ++i) {
    // Each roundtrip waits until the compositor has handled the requests sent so far, and its
    // callbacks issue the request that the next one completes. With fewer rounds the constructor
    // could return before the keymap arrived. A failure clears m_display, which ends the loop.
    if (wl_display_roundtrip(m_display) < 0) disconnect();
  }
  // A seat without a keyboard yet (a headless compositor) gets one when a
  // keyboard, real or virtual, appears; its keymap comes then.
  if (m_display != nullptr && m_keyboard == nullptr)
    writeAppLog("[Keyboard] the compositor offers no keyboard yet, using the US layout until it does");
}

WaylandKeymap::~WaylandKeymap() { disconnect(); }

// May be called repeatedly: the null m_display makes later calls return at once. The proxies
// belong to the connection, so they are destroyed before it is closed.
void WaylandKeymap::disconnect() {
  if (m_display == nullptr) return;
  if (m_keyboard != nullptr) wl_keyboard_destroy(m_keyboard);
  if (m_seat != nullptr) wl_seat_destroy(m_seat);
  if (m_registry != nullptr) wl_registry_destroy(m_registry);
  wl_display_disconnect(m_display);
  m_display = nullptr;
  m_registry = nullptr;
  m_seat = nullptr;
  m_keyboard = nullptr;
}

void WaylandKeymap::onGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
  // The first seat is the one the window's keyboard belongs to.
  if (m_seat != nullptr || std::strcmp(interface, wl_seat_interface.name) != 0) return;
  // Binding at version 1 limits the seat, and the keyboard made from it, to that version's events.
  m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  wl_seat_add_listener(m_seat, &kSeatListener, this);
}

void WaylandKeymap::onCapabilities(uint32_t capabilities) {
  // Capabilities can be announced again at any time; this keeps the first keyboard and lets a seat
  // that had none gain one later.
  if (m_keyboard != nullptr || (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return;
  m_keyboard = wl_seat_get_keyboard(m_seat);
  wl_keyboard_add_listener(m_keyboard, &kKeyboardListener, this);
}

// Owns fd from here on, so every path has to close it or each keymap change would leak a
// descriptor. A keymap that cannot be used leaves the previously stored one in place.
void WaylandKeymap::onKeymap(uint32_t format, int fd, uint32_t size) {
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || size > kMaxKeymapBytes) {
    writeAppLog("[Keyboard] the compositor sent a keymap that cannot be read (format %u, %u bytes)", format, size);
    ::close(fd);
    return;
  }
  // The mapping stays valid after the descriptor is closed. It is private because compositors may
  // refuse a shared one.
  void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    writeAppLog("[Keyboard] the compositor's keymap cannot be mapped");
    return;
  }
  const char *text = static_cast<const char *>(map);
  // The size normally counts a terminating zero, which strnlen drops; it also stops at size when
  // there is none. An earlier keymap not yet taken is replaced.
  m_keymap = std::string(text, strnlen(text, size));
  ::munmap(map, size);
}

void WaylandKeymap::readPending() {
  if (m_display == nullptr) return;
  while (wl_display_prepare_read(m_display) != 0) wl_display_dispatch_pending(m_display);
  // Sends requests that callbacks queued, such as the one for a keyboard that has just appeared;
  // without it the compositor would never answer.
  wl_display_flush(m_display);
  pollfd p{wl_display_get_fd(m_display), POLLIN, 0};
  // The zero timeout makes this a mere check. A successful prepare must be paired with a read or a
  // cancel, otherwise other readers of the connection would wait forever.
  if (::poll(&p, 1, 0) > 0) {
    wl_display_read_events(m_display);
  } else {
    wl_display_cancel_read(m_display);
  }
  // Reading only queues events; this call runs their callbacks and so fills m_keymap.
  if (wl_display_dispatch_pending(m_display) < 0) {
    writeAppLog("[Keyboard] the keymap connection to the compositor ended");
    disconnect();
  }
}

std::optional<std::string> WaylandKeymap::takeKeymap() {
  readPending();
  std::optional<std::string> out;
  // The swap empties m_keymap, so each keymap is handed over once.
  out.swap(m_keymap);
  return out;
}
