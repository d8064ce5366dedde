/*
 * Turns rectangles of an image into RFB wire bytes, appending to a caller's buffer. Pixels first
 * pass through a PixelPacker, so colour comparisons work on the client's pixel values rather than
 * the image's. Raw writes those values directly. RRE and Hextile choose a background and share one
 * greedy search that covers the remaining pixels with single-coloured rectangles. The pixel
 * encoders write the body alone, so the rectangle header has to be appended before it.
 */
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "sim/rfb/Encodings.h"

namespace simrfb {

// Writes 12 bytes: four 16-bit fields and a signed 32-bit encoding number. The casts keep the low
// 16 bits, so coordinates must lie in 0..65535 to arrive unchanged.
void appendRectHeader(Bytes &out, int x, int y, int w, int h, int32_t encoding) {
  appendU16(out, static_cast<uint16_t>(x));
  appendU16(out, static_cast<uint16_t>(y));
  appendU16(out, static_cast<uint16_t>(w));
  appendU16(out, static_cast<uint16_t>(h));
  appendS32(out, encoding);
}

void appendUpdateHeader(Bytes &out, uint16_t rectangles) {
  appendU8(out, 0);
  appendU8(out, 0);
  appendU16(out, rectangles);
}

void appendPointerPosRect(Bytes &out, int x, int y) { appendRectHeader(out, x, y, 0, 0, kEncPointerPos); }
void appendDesktopSizeRect(Bytes &out, int width, int height) {
  appendRectHeader(out, 0, 0, width, height, kEncDesktopSize);
}
void appendLastRect(Bytes &out) { appendRectHeader(out, 0, 0, 0, 0, kEncLastRect); }

void encodeRaw(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out) {
  PixelPacker packer(pf);
  const int bpp = packer.bytesPerPixel();
  size_t start = out.size();
  // Grows the buffer once and then writes through a pointer. The pointer is taken after the resize
  // because resizing may move the storage.
  out.resize(start + size_t(r.w) * r.h * bpp);
  uint8_t *dst = out.data() + start;
  for (int y = r.y; y < r.bottom(); ++y) {
    const uint32_t *src = image.row(y) + r.x;
    for (int x = 0; x < r.w; ++x, dst += bpp) packer.put(dst, packer.pack(src[x]));
  }
}

void encodeCopyRect(int srcX, int srcY, Bytes &out) {
  appendU16(out, static_cast<uint16_t>(srcX));
  appendU16(out, static_cast<uint16_t>(srcY));
}

namespace {

// Client pixel values of a rectangle, row by row.
std::vector<uint32_t> packRect(const Image &image, const Rect &r, const PixelPacker &packer) {
  std::vector<uint32_t> v(size_t(r.w) * r.h);
  uint32_t *p = v.data();
  for (int y = r.y; y < r.bottom(); ++y) {
    const uint32_t *src = image.row(y) + r.x;
    for (int x = 0; x < r.w; ++x) *p++ = packer.pack(src[x]);
  }
  return v;
}

// Needs n >= 1, since p[0] is read before the loop. On a tie the colour that reaches the top count
// first wins: for a, b, b, a the result is b, because a's second hit only equals the best count.
uint32_t mostFrequent(const uint32_t *p, size_t n) {
  std::unordered_map<uint32_t, size_t> counts;
  uint32_t best = p[0];
  size_t bestCount = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t c = ++counts[p[i]];
    if (c > bestCount) bestCount = c, best = p[i];
  }
  return best;
}

struct SubRect {
  uint32_t colour;
  int x, y, w, h;
};

// Greedy cover of every pixel that differs from the background by
// single-coloured rectangles: grow right, then down.
template <class Fn> void findSubRects(const uint32_t *px, int w, int h, uint32_t bg, Fn emit) {
  std::vector<uint8_t> done(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      size_t i = size_t(y) * w + x;
      if (done[i] || px[i] == bg) continue;
      uint32_t c = px[i];
      int rw = 1;
      while (x + rw < w && !done[i + rw] && px[i + rw] == c) ++rw;
      int rh = 1;
      for (; y + rh < h; ++rh) {
        size_t j = size_t(y + rh) * w + x;
        bool same = true;
        for (int k = 0; k < rw; ++k)
          if (done[j + k] || px[j + k] != c) { same = false; break; }
        if (!same) break;
      }
      for (int yy = 0; yy < rh; ++yy) std::memset(&done[size_t(y + yy) * w + x], 1, rw);
      if (!emit(SubRect{c, x, y, rw, rh})) return;
    }
  }
}

}  // namespace

void encodeRre(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out) {
  PixelPacker packer(pf);
  // An empty rectangle still needs a count and a background pixel on the wire. Returning here also
  // keeps mostFrequent from reading an empty array.
  if (r.empty()) {
    appendU32(out, 0);
    packer.append(out, 0);
    return;
  }
  std::vector<uint32_t> px = packRect(image, r, packer);
  uint32_t bg = mostFrequent(px.data(), px.size());
  // The count is known only after the search, so a zero holds its place. An offset is kept rather
  // than a pointer because later appends can reallocate the buffer.
  size_t countPos = out.size();
  appendU32(out, 0);
  packer.append(out, bg);
  uint32_t count = 0;
  findSubRects(px.data(), r.w, r.h, bg, [&](const SubRect &s) {
    packer.append(out, s.colour);
    appendU16(out, static_cast<uint16_t>(s.x));
    appendU16(out, static_cast<uint16_t>(s.y));
    appendU16(out, static_cast<uint16_t>(s.w));
    appendU16(out, static_cast<uint16_t>(s.h));
    ++count;
    return true;
  });
  storeBe32(out.data() + countPos, static_cast<uint32_t>(count));
}

namespace {

enum HextileFlags : uint8_t {
  kHexRaw = 1,
  kHexBackground = 2,
  kHexForeground = 4,
  kHexAnySubrects = 8,
  kHexColoured = 16,
};

}  // namespace

// Works in 16 x 16 tiles, left to right and then down, with smaller tiles at the right and bottom
// edges. haveBg and haveFg say whether the client still remembers lastBg and lastFg from earlier
// tiles, which lets a tile omit a colour. Tile order is therefore part of the encoding.
void encodeHextile(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out) {
  PixelPacker packer(pf);
  const int bpp = packer.bytesPerPixel();
  bool haveBg = false, haveFg = false;
  uint32_t lastBg = 0, lastFg = 0;
  uint32_t tile[256];
  std::vector<SubRect> subs;
  subs.reserve(256);
  for (int ty = r.y; ty < r.bottom(); ty += 16) {
    int th = std::min(16, r.bottom() - ty);
    for (int tx = r.x; tx < r.right(); tx += 16) {
      int tw = std::min(16, r.right() - tx);
      for (int y = 0; y < th; ++y) {
        const uint32_t *src = image.row(ty + y) + tx;
        // Rows are packed tw apart, not 16, so a narrow edge tile is contiguous and can be passed
        // to findSubRects with its real width.
        for (int x = 0; x < tw; ++x) tile[y * tw + x] = packer.pack(src[x]);
      }
      const int n = tw * th;
      // Up to three distinct colours tell solid, two-colour and many-colour tiles apart.
      uint32_t c0 = tile[0], c1 = 0;
      int distinct = 1, count0 = 0;
      for (int i = 0; i < n; ++i) {
        if (tile[i] == c0) { ++count0; continue; }
        if (distinct == 1) { c1 = tile[i]; distinct = 2; }
        else if (tile[i] != c1) { distinct = 3; }
      }
      if (distinct == 1) {
        // A solid tile in the remembered background costs a single zero byte. A solid tile leaves
        // the remembered foreground untouched.
        if (haveBg && lastBg == c0) {
          appendU8(out, 0);
        } else {
          appendU8(out, kHexBackground);
          packer.append(out, c0);
          haveBg = true, lastBg = c0;
        }
        continue;
      }
      // With two colours the commoner one becomes background, and c0 wins a tie. If c0 fills 100
      // of 256 pixels, 200 < 256 picks c1.
      uint32_t bg = distinct == 2 ? (count0 * 2 >= n ? c0 : c1) : mostFrequent(tile, n);
      subs.clear();
      const size_t rawSize = 1 + size_t(n) * bpp;
      const bool mono = distinct == 2;
      const size_t perSub = mono ? 2 : size_t(bpp) + 2;
      // Starts from the flag byte, the count byte and both colours, even if some are later
      // omitted, so the estimate is never below the real size. With one byte per pixel a full
      // two-colour tile may hold 126 sub-rectangles (4 + 252 = 256, below 257); the next one
      // forces raw. The separate limit of 255 exists because the count is sent in one byte.
      size_t size = 2 + bpp * 2;
      bool tooBig = false;
      findSubRects(tile, tw, th, bg, [&](const SubRect &s) {
        subs.push_back(s);
        size += perSub;
        if (size >= rawSize || subs.size() > 255) { tooBig = true; return false; }
        return true;
      });
      if (tooBig) {
        appendU8(out, kHexRaw);
        size_t start = out.size();
        out.resize(start + size_t(n) * bpp);
        for (int i = 0; i < n; ++i) packer.put(out.data() + start + size_t(i) * bpp, tile[i]);
        // After a raw tile the next tile names its colours again.
        haveBg = haveFg = false;
        continue;
      }
      uint8_t flags = kHexAnySubrects;
      bool sendBg = !(haveBg && lastBg == bg);
      if (sendBg) flags |= kHexBackground;
      uint32_t fg = mono ? (bg == c0 ? c1 : c0) : 0;
      bool sendFg = false;
      if (mono) {
        sendFg = !(haveFg && lastFg == fg);
        if (sendFg) flags |= kHexForeground;
      } else {
        flags |= kHexColoured;
      }
      appendU8(out, flags);
      if (sendBg) packer.append(out, bg);
      if (sendFg) packer.append(out, fg);
      appendU8(out, static_cast<uint8_t>(subs.size()));
      for (const SubRect &s : subs) {
        if (!mono) packer.append(out, s.colour);
        // Position and size each fit in one byte because a tile is at most 16 wide and high. For x
        // = 3, y = 5, w = 16, h = 2 the bytes are 0x35 and 0xF1.
        appendU8(out, static_cast<uint8_t>(s.x << 4 | s.y));
        appendU8(out, static_cast<uint8_t>((s.w - 1) << 4 | (s.h - 1)));
      }
      haveBg = true, lastBg = bg;
      if (mono) haveFg = true, lastFg = fg;
      else haveFg = false;  // coloured sub-rectangles leave no foreground behind
    }
  }
}

// Appends the cursor's pixels and then its mask. The mask must hold height rows of whole bytes, so
// a cursor 9 pixels wide needs 2 bytes per row. An empty cursor adds nothing.
void encodeRichCursor(const Image &cursor, const uint8_t *mask, const PixelFormat &pf, Bytes &out) {
  if (cursor.width <= 0 || cursor.height <= 0) return;
  encodeRaw(cursor, cursor.bounds(), pf, out);
  size_t maskSize = size_t((cursor.width + 7) / 8) * cursor.height;
  out.insert(out.end(), mask, mask + maskSize);
}

// Sets a bit for each pixel that differs from the transparent colour, leftmost pixel in the
// highest bit. Pixel x = 10 lands in byte 1 as 0x20. The top byte of the transparent argument is
// ignored.
Bytes cursorMaskFromColour(const Image &cursor, uint32_t transparent) {
  const int rowBytes = (cursor.width + 7) / 8;
  Bytes mask(size_t(rowBytes) * cursor.height, 0);
  for (int y = 0; y < cursor.height; ++y)
    for (int x = 0; x < cursor.width; ++x)
      if (cursor.at(x, y) != (transparent & 0xFFFFFF)) mask[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
  return mask;
}

}  // namespace simrfb
