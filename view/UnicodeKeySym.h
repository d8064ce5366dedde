#pragma once

#include <cstdint>
#include <cstddef>

// The keysym that stands for a Unicode character: 32..126 and 160..255 are
// their own keysyms, the others come from the X11 keysym definitions, and a
// character without one is 0x1000000 + its code.
uint32_t unicodeToKeySym(char32_t ch);
// The number of pairs in the table (for the record in tests and logs).
size_t unicodeKeySymTableSize();
