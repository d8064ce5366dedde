#pragma once

#include <optional>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;

// The compositor's keymap, read on a Wayland connection of the viewer's own.
// Under Wayland a key event carries the compositor's key code, which only
// the compositor's keymap turns into the character the user typed: the
// desktop's layout, or the layout a virtual keyboard brought along. The
// compositor sends the keymap to every keyboard of the seat, and again
// whenever it changes, so a second connection that never takes the focus
// hears the same keymaps as the window does.
class WaylandKeymap {
public:
  // Connects to the compositor named by WAYLAND_DISPLAY and waits for the
  // first keymap; isConnected() is false when that fails.
  WaylandKeymap();
  ~WaylandKeymap();
  WaylandKeymap(const WaylandKeymap &) = delete;
  WaylandKeymap &operator=(const WaylandKeymap &) = delete;

  bool isConnected() const { return m_display != nullptr; }

  // Reads what the compositor sent since the last call without blocking,
  // and hands over the newest keymap (its text) when a new one came.
  std::optional<std::string> takeKeymap();

  // Largest keymap taken; real ones are some tens of kilobytes.
  static constexpr size_t kMaxKeymapBytes = 4u << 20;

  // Listener entry points (C callbacks).
  void onGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
  void onCapabilities(uint32_t capabilities);
  void onKeymap(uint32_t format, int fd, uint32_t size);

private:
  void readPending();
  void disconnect();

  wl_display *m_display = nullptr;
  wl_registry *m_registry = nullptr;
  wl_seat *m_seat = nullptr;
  wl_keyboard *m_keyboard = nullptr;
  std::optional<std::string> m_keymap;
};
