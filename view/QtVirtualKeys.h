#pragma once

#include <cstdint>
#include <vector>

class QKeyEvent;

// One key message for the keyboard translator.
struct VirtualKeyMessage {
  uint32_t virtKey = 0;
  uint32_t keyData = 0;
};

// A toolkit key event as the key messages a desktop keyboard gives for it:
// side-specific modifiers by their keysym, AltGr as Left Control plus Right
// Alt (extended), keypad Enter as extended Return, and the X keycode as the
// scan code. Empty for keys that give none.
std::vector<VirtualKeyMessage> toVirtualKeys(const QKeyEvent &event);
