#pragma once

#include <cstdint>

// The virtual-key numbers the keyboard translator works with (the classic
// desktop numbering), and the bits of the key data that come with each key
// message: bits 16-23 the scan code (here the X keycode), bit 24 the
// extended-key flag, bit 31 set on release.
namespace vk {

constexpr uint32_t Cancel = 0x03, Back = 0x08, Tab = 0x09, Clear = 0x0C, Return = 0x0D;
constexpr uint32_t Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14;
constexpr uint32_t Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
constexpr uint32_t Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
constexpr uint32_t Select = 0x29, Print = 0x2A, Execute = 0x2B, Snapshot = 0x2C, Insert = 0x2D, Delete = 0x2E,
                   Help = 0x2F;
constexpr uint32_t Key0 = 0x30, KeyA = 0x41;
constexpr uint32_t LWin = 0x5B, RWin = 0x5C, Apps = 0x5D;
constexpr uint32_t Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Separator = 0x6C, Subtract = 0x6D,
                   Decimal = 0x6E, Divide = 0x6F;
constexpr uint32_t F1 = 0x70, F24 = 0x87;
constexpr uint32_t NumLock = 0x90, Scroll = 0x91;
constexpr uint32_t LShift = 0xA0, RShift = 0xA1, LControl = 0xA2, RControl = 0xA3, LMenu = 0xA4, RMenu = 0xA5;
// Punctuation keys; which character each gives depends on the layout.
constexpr uint32_t Oem1 = 0xBA, OemPlus = 0xBB, OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE, Oem2 = 0xBF,
                   Oem3 = 0xC0, Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem102 = 0xE2;

constexpr uint32_t kExtendedBit = 1u << 24;
constexpr uint32_t kReleaseBit = 1u << 31;

// Key data for a key message.
constexpr uint32_t keyData(uint32_t scanCode, bool down, bool extended = false) {
  return ((scanCode & 0xFF) << 16) | (extended ? kExtendedBit : 0) | (down ? 0 : kReleaseBit);
}
constexpr uint32_t scanCodeOf(uint32_t keyData) { return (keyData >> 16) & 0xFF; }

}  // namespace vk
