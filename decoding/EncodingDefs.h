#pragma once

#include <cstdint>

// Encoding numbers of rectangles and pseudo-rectangles.
namespace EncodingDefs {
constexpr int32_t RAW = 0;
constexpr int32_t COPYRECT = 1;
constexpr int32_t RRE = 2;
constexpr int32_t HEXTILE = 5;
constexpr int32_t TIGHT = 7;
constexpr int32_t ZRLE = 16;

constexpr int32_t DESKTOP_SIZE = -223;
constexpr int32_t LAST_RECT = -224;
constexpr int32_t POINTER_POS = -232;
constexpr int32_t RICH_CURSOR = -239;
constexpr int32_t JPEG_QUALITY_LEVEL_0 = -32;  // levels 0..9: -32..-23
constexpr int32_t JPEG_QUALITY_LEVEL_9 = -23;
constexpr int32_t COMPR_LEVEL_0 = -256;  // levels 0..9: -256..-247
constexpr int32_t COMPR_LEVEL_9 = -247;

// Every number other than the six rectangle encodings counts as pseudo.
inline bool isPseudo(int32_t code) {
  return code != RAW && code != COPYRECT && code != RRE && code != HEXTILE && code != TIGHT && code != ZRLE;
}
}  // namespace EncodingDefs
