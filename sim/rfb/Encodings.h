#pragma once

#include <cstdint>

#include "sim/rfb/Image.h"
#include "sim/rfb/PixelFormat.h"

namespace simrfb {

// Encoding numbers of RFB and the Tight family.
enum Encoding : int32_t {
  kEncRaw = 0,
  kEncCopyRect = 1,
  kEncRre = 2,
  kEncHextile = 5,
  kEncTight = 7,
  kEncZrle = 16,
  kEncDesktopSize = -223,
  kEncLastRect = -224,
  kEncPointerPos = -232,
  kEncRichCursor = -239,
  kEncJpegQuality0 = -32,  // .. -23 for levels 0..9
  kEncCompressLevel0 = -256,  // .. -247 for levels 0..9
};

inline bool isJpegQualityEncoding(int32_t e) { return e >= kEncJpegQuality0 && e <= kEncJpegQuality0 + 9; }
inline bool isCompressLevelEncoding(int32_t e) { return e >= kEncCompressLevel0 && e <= kEncCompressLevel0 + 9; }

// The 12-byte rectangle header of a frame-buffer update.
void appendRectHeader(Bytes &out, int x, int y, int w, int h, int32_t encoding);
// The 4-byte frame-buffer update message header (type 0, padding, count).
void appendUpdateHeader(Bytes &out, uint16_t rectangles);

// Each encoder below appends the data that follows the rectangle header.
// `image` is the whole source picture; `r` lies inside it.

// Raw: the rectangle's pixels row by row in the client format.
void encodeRaw(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out);
// CopyRect: the source position.
void encodeCopyRect(int srcX, int srcY, Bytes &out);
// RRE: sub-rectangle count, background, then coloured sub-rectangles.
void encodeRre(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out);
// Hextile: 16 x 16 tiles with background/foreground/sub-rectangle tiles and
// raw tiles where those would be larger.
void encodeHextile(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out);

// Rich cursor: width x height pixels in the client format, then the mask
// (rows of (width + 7) / 8 bytes, most significant bit first).
void encodeRichCursor(const Image &cursor, const uint8_t *mask, const PixelFormat &pf, Bytes &out);
// A mask with every pixel whose colour is not `transparent` set.
Bytes cursorMaskFromColour(const Image &cursor, uint32_t transparent);

// Pseudo-rectangles that carry no data: whole rectangle with its header.
void appendPointerPosRect(Bytes &out, int x, int y);
void appendDesktopSizeRect(Bytes &out, int width, int height);
void appendLastRect(Bytes &out);

}  // namespace simrfb
