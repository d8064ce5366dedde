/*
 * Keeps handlers and item states in two separate maps keyed by command number, so a state can be
 * set before a handler exists and outlives its removal. Changes are made under m_lock; notify then
 * takes a snapshot and calls the listeners after its own lock is released.
 */
#include "session/commands/MenuCommands.h"

#include "session/report/SessionReport.h"

void MenuCommands::setHandler(uint32_t command, Handler handler) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An empty function removes the handler, so run never meets one it cannot call.
    if (handler) {
      m_handlers[command] = std::move(handler);
    } else {
      m_handlers.erase(command);
    }
  }
  notify(command);
}

bool MenuCommands::hasHandler(uint32_t command) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_handlers.count(command) != 0;
}

bool MenuCommands::run(uint32_t command) {
  Handler handler;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_handlers.find(command);
    if (it == m_handlers.end()) {
      return false;
    }
    auto st = m_states.find(command);
    // A command with no state entry counts as enabled, like a default ItemState.
    if (st != m_states.end() && !st->second.enabled) {
      return false;
    }
    // The copy keeps the callable alive even if the handler replaces or removes itself while it
    // runs.
    handler = it->second;
  }
  sessionreport::menuCommand(command);
  // Outside the lock: a handler may change states or handlers.
  handler();
  return true;
}

void MenuCommands::setEnabled(uint32_t command, bool enabled) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The first change creates the entry with defaults, so disabling a new command leaves it
    // unchecked.
    m_states[command].enabled = enabled;
  }
  notify(command);
}

void MenuCommands::setChecked(uint32_t command, bool checked) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_states[command].checked = checked;
  }
  notify(command);
}

MenuCommands::ItemState MenuCommands::state(uint32_t command) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = m_states.find(command);
  return it == m_states.end() ? ItemState{} : it->second;
}

bool MenuCommands::isEffectivelyEnabled(uint32_t command) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // state() takes the lock again, which the recursive mutex permits; holding it here makes both
  // lookups see the same moment.
  return state(command).enabled && m_handlers.count(command) != 0;
}

void MenuCommands::addListener(StateListener listener) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_listeners.push_back(std::move(listener));
}

void MenuCommands::notify(uint32_t command) {
  std::vector<StateListener> listeners;
  ItemState st;
  bool handled;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Iterating over a copy lets a listener add another during the calls; the new one is not in
    // this round.
    listeners = m_listeners;
    st = state(command);
    handled = m_handlers.count(command) != 0;
  }
  for (auto &listener : listeners) {
    listener(command, st, handled);
  }
}
