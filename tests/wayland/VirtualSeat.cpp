// A keyboard and a pointer for a headless Wayland compositor, alive for as
// long as the test runs: a seat without input devices has no keyboard until
// one appears (its first key would be lost), and no pointer to put over a
// window. Reads commands from stdin, one a line, and answers each with "ok"
// once the compositor has taken it (or "error ..."):
//
//   layout LAYOUT [VARIANT]   the keyboard's keymap, built by xkbcommon
//   move X Y                  the pointer to X,Y on the output
//   click                     the left button pressed and released
//   down CODE | up CODE       a Linux key code pressed or released
//   key CODE...               each code pressed and released in turn
//
//   wayland-virtual-seat WIDTH HEIGHT   (the output's size, for "move")
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

constexpr uint32_t kLeftButton = 0x110;
// A client may bind a global at a lower version than the compositor offers, and the requests used
// here exist in version 1.
constexpr uint32_t kMaxRequestedVersion = 1;

// Filled by global() during the first roundtrip. A pointer that is still null afterwards means
// that the compositor does not offer that interface, and main() then gives up.
struct Seat {
  wl_seat *seat = nullptr;
  zwp_virtual_keyboard_manager_v1 *keyboards = nullptr;
  zwlr_virtual_pointer_manager_v1 *pointers = nullptr;
};

// Called for each global the compositor announces. The first seat is kept if there are several,
// and interfaces that are not needed are passed over.
void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
  auto *s = static_cast<Seat *>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && s->seat == nullptr)
    s->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, kMaxRequestedVersion));
  else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    s->keyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    s->pointers = static_cast<zwlr_virtual_pointer_manager_v1 *>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
// Removals need no action, but libwayland does not accept a null entry in a listener.
void globalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

// Milliseconds from a steady clock, so event times do not jump when the system time is set. The
// cast to 32 bits wraps after about 49 days.
uint32_t now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Turns commands into protocol requests. They are only queued until sync() makes the roundtrip, so
// an "ok" from a method means sent, not yet taken. The keyboard needs a successful layout() before
// key() works.
class VirtualSeat {
public:
  VirtualSeat(wl_display *display, const Seat &seat, uint32_t width, uint32_t height)
      : m_display(display), m_width(width), m_height(height) {
    // Both devices are created before any command is read, so the seat has them from the start.
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(seat.keyboards, seat.seat);
    m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(seat.pointers, seat.seat);
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  }

  // Compiles the keymap, hands its text to the compositor in a memory file and keeps a matching
  // local state for the modifiers. A failure returns before m_state is touched, so an earlier
  // layout stays in use.
  std::string layout(const std::string &name, const std::string &variant) {
    xkb_rule_names names{};
    names.layout = name.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    xkb_keymap *keymap = xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) return "error no such layout";
    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The terminating zero is counted, because the keymap is passed on as a C string.
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    // A short write counts as a failure, since half a keymap could not be parsed.
    const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    free(text);
    if (!written) {
      if (fd >= 0) close(fd);
      xkb_keymap_unref(keymap);
      return "error the keymap cannot be written";
    }
    zwp_virtual_keyboard_v1_keymap(m_keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, static_cast<uint32_t>(size));
    // libwayland duplicates the descriptor when it queues the request, so this copy can be closed
    // before anything is sent.
    close(fd);
    if (m_state != nullptr) xkb_state_unref(m_state);
    // The new state holds its own reference to the keymap, which is why ours can be dropped next.
    // It starts with no key held, and sendModifiers() passes that on to the compositor.
    m_state = xkb_state_new(keymap);
    xkb_keymap_unref(keymap);
    sendModifiers();
    return "ok";
  }

  std::string key(uint32_t code, bool down) {
    // The protocol treats a key sent before a keymap as an error, which would end the connection,
    // so it is refused here.
    if (m_state == nullptr) return "error no layout yet";
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // xkb key codes are the Linux ones plus 8: code 30 is 38 here. The local state must see each
    // press and release, because the compositor is told the modifiers separately. After "down 42",
    // left Shift, they include Shift until "up 42".
    xkb_state_update_key(m_state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    sendModifiers();
    return "ok";
  }

  std::string move(uint32_t x, uint32_t y) {
    // The position is a fraction of the given size: x 320 with a width of 640 is the middle of the
    // output.
    zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), x, y, m_width, m_height);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    return "ok";
  }

  std::string click() {
    // Press and release each get their own frame, as a frame marks events that belong together.
    zwlr_virtual_pointer_v1_button(m_pointer, now(), kLeftButton, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    zwlr_virtual_pointer_v1_button(m_pointer, now(), kLeftButton, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    return "ok";
  }

  // The compositor has taken every request once this returns true.
  bool sync() { return wl_display_roundtrip(m_display) >= 0; }

private:
  // Needs m_state, which both callers guarantee. Depressed, latched and locked modifiers go
  // separately, so that a held Shift and an active Caps Lock stay distinct.
  void sendModifiers() {
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
  }

  wl_display *m_display;
  uint32_t m_width, m_height;
  zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
  zwlr_virtual_pointer_v1 *m_pointer = nullptr;
  xkb_context *m_context = nullptr;
  // Null until the first layout succeeds, which is how key() knows that no keymap has been sent.
  xkb_state *m_state = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  wl_display *display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland compositor to connect to\n");
    return 1;
  }
  Seat seat;
  wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &seat);
  // The globals arrive within this roundtrip, so the null checks below are meaningful only after
  // it.
  wl_display_roundtrip(display);
  if (seat.seat == nullptr || seat.keyboards == nullptr || seat.pointers == nullptr) {
    std::fprintf(stderr, "the compositor offers no seat, virtual keyboard or virtual pointer\n");
    return 1;
  }
  VirtualSeat v(display, seat, static_cast<uint32_t>(std::stoul(argv[1])), static_cast<uint32_t>(std::stoul(argv[2])));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    // Stays the answer for an unknown word and also for an empty line.
    std::string answer = "error unknown command";
    if (command == "layout") {
      std::string name, variant;
      in >> name >> variant;
      answer = v.layout(name, variant);
    } else if (command == "move") {
      // Missing numbers leave 0, so a bare "move" goes to the top left corner.
      uint32_t x = 0, y = 0;
      in >> x >> y;
      answer = v.move(x, y);
    } else if (command == "click") {
      answer = v.click();
    } else if (command == "down" || command == "up") {
      uint32_t code = 0;
      in >> code;
      answer = v.key(code, command == "down");
    } else if (command == "key") {
      uint32_t code = 0;
      answer = "ok";
      // Stops at the first error or at the first word that is not a number. With no codes at all
      // the answer is still "ok".
      while (answer == "ok" && in >> code) {
        answer = v.key(code, true);
        if (answer == "ok") answer = v.key(code, false);
      }
    }
    // The roundtrip comes before the answer, so whoever reads "ok" can rely on the compositor
    // having handled the input. A lost connection replaces whatever the command returned.
    if (!v.sync()) answer = "error the compositor closed the connection";
    // std::endl flushes, without which a script on the other end of a pipe could wait for an
    // answer still in the buffer.
    std::cout << answer << std::endl;
  }
  wl_display_disconnect(display);
  return 0;
}
