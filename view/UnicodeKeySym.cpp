/*
 * Maps a character to a keysym by direct range first, then by binary search in a table, then by an
 * offset.
 */
#include "view/UnicodeKeySym.h"

#include <algorithm>
#include <iterator>

namespace {

struct Pair {
  uint32_t ucs;
  uint32_t keysym;
};

const Pair kTable[] = {
#include "view/UnicodeKeySymTable.inc"
};

}  // namespace

uint32_t unicodeToKeySym(char32_t ch) {
  const uint32_t c = static_cast<uint32_t>(ch);
  if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255)) return c;
  const Pair *end = std::end(kTable);
  // The search needs the included table sorted by ascending ucs; an entry out of order could be
  // missed and its character sent by the offset instead.
  const Pair *it = std::lower_bound(std::begin(kTable), end, c, [](const Pair &p, uint32_t v) { return p.ucs < v; });
  if (it != end && it->ucs == c) return it->keysym;
  return 0x1000000 + c;
}

size_t unicodeKeySymTableSize() { return std::size(kTable); }
