#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The program's commands by number (the items of the menu bar's popups) and
// their item states. Features register the handler of each command they own;
// a command without a handler stays visible and greyed. Item states are set
// by number from any feature; the menu bar listens and mirrors them.
//
// Runs on the window's thread; setEnabled and setChecked may also be called
// from other threads (the listeners hand the change to their own thread).
class MenuCommands {
public:
  struct ItemState {
    bool enabled = true;
    bool checked = false;
  };
  using Handler = std::function<void()>;
  using StateListener = std::function<void(uint32_t command, ItemState state, bool hasHandler)>;

  // Installs (or replaces) the handler of a command.
  void setHandler(uint32_t command, Handler handler);
  bool hasHandler(uint32_t command) const;
  // Runs the command's handler; false when there is none or the item is disabled.
  bool run(uint32_t command);

  void setEnabled(uint32_t command, bool enabled);
  void setChecked(uint32_t command, bool checked);
  ItemState state(uint32_t command) const;
  // What a menu shows: enabled only when enabled and handled.
  bool isEffectivelyEnabled(uint32_t command) const;

  // Called after every change of a command's state or handler.
  void addListener(StateListener listener);

private:
  void notify(uint32_t command);

  mutable std::recursive_mutex m_lock;
  std::map<uint32_t, ItemState> m_states;
  std::map<uint32_t, Handler> m_handlers;
  std::vector<StateListener> m_listeners;
};
