/*
 * Cuts a rectangle into 64 x 64 tiles, writes each in the cheapest of several forms, and deflates
 * the result through one persistent stream. For each tile a palette is built first; it decides
 * which forms are possible and supplies the indices. The tile bytes are gathered uncompressed and
 * then deflated as one piece behind a length field. Because the stream carries over between
 * rectangles, they must be sent in the order they were encoded.
 */
#include "sim/rfb/ZrleEncoder.h"

#include <algorithm>

namespace simrfb {

namespace {

struct CpixelLayout {
  int size;    // bytes per compressed pixel
  int offset;  // first byte of the full wire pixel that is kept
};

// Finds the byte of a 32-bit pixel that carries no colour and can be dropped. If the top 8 bits
// are unused, that byte is first on the wire in big-endian order (offset 1) and last in
// little-endian order (offset 0). When colour touches both end bytes, the whole pixel is kept.
CpixelLayout cpixelLayout(const PixelFormat &pf) {
  const int bpp = pf.bytesPerPixel();
  if (pf.bitsPerPixel == 32 && pf.depth <= 24 && pf.trueColour) {
    uint32_t mask = uint32_t(pf.redMax) << pf.redShift | uint32_t(pf.greenMax) << pf.greenShift |
                    uint32_t(pf.blueMax) << pf.blueShift;
    bool low = (mask & 0xFF000000u) == 0;
    bool high = (mask & 0x000000FFu) == 0;
    // The kept bytes are the three that carry colour, in wire order.
    if (low) return {3, pf.bigEndian ? 1 : 0};
    if (high) return {3, pf.bigEndian ? 0 : 1};
  }
  return {bpp, 0};
}

class TileWriter {
public:
  TileWriter(const PixelPacker &packer, CpixelLayout layout, Bytes &out)
      : m_packer(packer), m_layout(layout), m_out(out) {}
  void cpixel(uint32_t value) {
    uint8_t b[4];
    m_packer.put(b, value);
    m_out.insert(m_out.end(), b + m_layout.offset, b + m_layout.offset + m_layout.size);
  }
  // Stores len - 1 as a series of 255s and a final byte below 255. A run of 255 is the single byte
  // 254; a run of 256 is 255, 0. The length must be at least 1, or the subtraction wraps.
  void runLength(size_t len) {
    size_t v = len - 1;
    while (v >= 255) {
      m_out.push_back(255);
      v -= 255;
    }
    m_out.push_back(static_cast<uint8_t>(v));
  }
  Bytes &out() { return m_out; }

private:
  const PixelPacker &m_packer;
  CpixelLayout m_layout;
  Bytes &m_out;
};

// Must agree with runLength, as the size comparison relies on it: 255 gives 1 and 256 gives 2.
size_t runLengthBytes(size_t len) { return (len - 1) / 255 + 1; }

// Up to 127 colours with a small hash for the index look-ups.
struct TilePalette {
  std::vector<uint32_t> colours;
  uint32_t keys[256];
  int16_t index[256];
  // A negative index marks a free slot, so keys need no initial value. With at most 127 of 256
  // slots used, every probe reaches a free one.
  TilePalette() { std::fill(std::begin(index), std::end(index), int16_t(-1)); }
  static unsigned hash(uint32_t v) { return (v * 2654435761u) >> 24; }
  int indexOf(uint32_t v) const {
    for (unsigned h = hash(v);; h = (h + 1) & 255) {
      if (index[h] < 0) return -1;
      if (keys[h] == v) return index[h];
    }
  }
  // False once a 128th colour shows up.
  bool add(uint32_t v) {
    unsigned h = hash(v);
    for (; index[h] >= 0; h = (h + 1) & 255)
      if (keys[h] == v) return true;
    if (colours.size() >= 127) return false;
    keys[h] = v;
    index[h] = static_cast<int16_t>(colours.size());
    colours.push_back(v);
    return true;
  }
  size_t size() const { return colours.size(); }
};

void encodeTile(const uint32_t *t, int w, int h, TileWriter &wr, int cpx, ZrleEncoder::TileMode mode) {
  const size_t n = size_t(w) * h;
  // Palette of up to 127 colours (palette run-length allows 127).
  TilePalette pal;
  bool palOk = true;
  // Adds one colour per run and stops at the first that does not fit. After that the palette is
  // partial, and the palette forms are ruled out through palOk.
  for (size_t i = 0; i < n && palOk;) {
    size_t j = i + 1;
    while (j < n && t[j] == t[i]) ++j;
    palOk = pal.add(t[i]);
    i = j;
  }
  auto indexOf = [&](uint32_t v) { return pal.indexOf(v); };

  using M = ZrleEncoder::TileMode;
  if (mode == M::Auto) {
    if (palOk && pal.size() == 1) {
      mode = M::Solid;
    } else {
      // Compares sizes before deflation, starting from raw; a form must be strictly smaller to
      // replace the best so far. For a full tile with 3-byte pixels raw costs 12289 bytes, while
      // two colours packed cost 1 + 6 + 8 * 64 = 519.
      size_t best = 1 + n * cpx;
      mode = M::Raw;
      // Run lengths are estimated at one byte each except for long runs.
      size_t plainRle = 1;
      size_t palRle = 1 + (palOk ? pal.size() * cpx : 0);
      for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && t[j] == t[i]) ++j;
        plainRle += cpx + runLengthBytes(j - i);
        palRle += 1 + (j - i > 1 ? runLengthBytes(j - i) : 0);
        i = j;
      }
      if (plainRle < best) best = plainRle, mode = M::PlainRle;
      if (palOk && pal.size() >= 2) {
        if (palRle < best) best = palRle, mode = M::PaletteRle;
        if (pal.size() <= 16) {
          int bits = pal.size() <= 2 ? 1 : pal.size() <= 4 ? 2 : 4;
          size_t packed = 1 + pal.size() * cpx + size_t((w * bits + 7) / 8) * h;
          if (packed < best) best = packed, mode = M::PackedPalette;
        }
      }
    }
  }
  // A forced mode that the palette cannot support falls back to one that needs no palette. Palette
  // run-length needs at least two colours, so a solid tile goes to plain run-length.
  if (mode == M::Solid && !(palOk && pal.size() == 1)) mode = M::Raw;
  if (mode == M::PackedPalette && !(palOk && pal.size() >= 2 && pal.size() <= 16)) mode = M::Raw;
  if (mode == M::PaletteRle && !(palOk && pal.size() >= 2)) mode = M::PlainRle;

  Bytes &out = wr.out();
  switch (mode) {
  case M::Solid:
    out.push_back(1);
    wr.cpixel(t[0]);
    break;
  case M::PackedPalette: {
    out.push_back(static_cast<uint8_t>(pal.size()));
    for (uint32_t c : pal.colours) wr.cpixel(c);
    const int bits = pal.size() <= 2 ? 1 : pal.size() <= 4 ? 2 : 4;
    for (int y = 0; y < h; ++y) {
      unsigned acc = 0;
      int used = 0;
      for (int x = 0; x < w; ++x) {
        acc = (acc << bits) | static_cast<unsigned>(indexOf(t[size_t(y) * w + x]));
        used += bits;
        if (used == 8) {
          out.push_back(static_cast<uint8_t>(acc));
          acc = 0, used = 0;
        }
      }
      // Each row starts on a fresh byte, so leftover bits move to the top. Five pixels at 2 bits
      // make 10 bits: one full byte, then the last index shifted left by 6.
      if (used > 0) out.push_back(static_cast<uint8_t>(acc << (8 - used)));
    }
    break;
  }
  case M::PlainRle:
    out.push_back(128);
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && t[j] == t[i]) ++j;
      wr.cpixel(t[i]);
      wr.runLength(j - i);
      i = j;
    }
    break;
  case M::PaletteRle:
    // Palette sizes 2 to 127 give 130 to 255, clear of the plain run-length code 128.
    out.push_back(static_cast<uint8_t>(128 + pal.size()));
    for (uint32_t c : pal.colours) wr.cpixel(c);
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && t[j] == t[i]) ++j;
      int idx = indexOf(t[i]);
      if (j - i == 1) {
        out.push_back(static_cast<uint8_t>(idx));
      } else {
        // The high bit announces a run length after the index. Indices stay at or below 126, so
        // the bit is free, and a single pixel needs no length byte.
        out.push_back(static_cast<uint8_t>(idx | 0x80));
        wr.runLength(j - i);
      }
      i = j;
    }
    break;
  default:
    out.push_back(0);
    for (size_t i = 0; i < n; ++i) wr.cpixel(t[i]);
    break;
  }
}

}  // namespace

ZrleEncoder::ZrleEncoder() : m_deflater(6) {}

void ZrleEncoder::setCompressionLevel(int level) { m_deflater.setLevel(level); }

int ZrleEncoder::cpixelSize(const PixelFormat &pf) { return cpixelLayout(pf).size; }

void ZrleEncoder::encodeTiles(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out, TileMode mode) {
  PixelPacker packer(pf);
  CpixelLayout layout = cpixelLayout(pf);
  TileWriter wr(packer, layout, out);
  // Holds one tile with rows tw apart, so encodeTile sees contiguous pixels and runs can continue
  // from one row into the next.
  uint32_t tile[64 * 64];
  for (int ty = r.y; ty < r.bottom(); ty += 64) {
    int th = std::min(64, r.bottom() - ty);
    for (int tx = r.x; tx < r.right(); tx += 64) {
      int tw = std::min(64, r.right() - tx);
      for (int y = 0; y < th; ++y) {
        const uint32_t *src = image.row(ty + y) + tx;
        for (int x = 0; x < tw; ++x) tile[y * tw + x] = packer.pack(src[x]);
      }
      encodeTile(tile, tw, th, wr, layout.size, mode);
    }
  }
}

void ZrleEncoder::encode(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out, TileMode mode) {
  Bytes tiles;
  tiles.reserve(size_t(std::max(r.w, 0)) * std::max(r.h, 0) / 4 + 64);
  encodeTiles(image, r, pf, tiles, mode);
  // The compressed size is unknown until deflate finishes, so four bytes are reserved and filled
  // in afterwards. The stored length leaves out those four bytes.
  size_t lenPos = out.size();
  appendU32(out, 0);
  m_deflater.compress(tiles.data(), tiles.size(), out);
  uint32_t len = static_cast<uint32_t>(out.size() - lenPos - 4);
  storeBe32(out.data() + lenPos, len);
}

}  // namespace simrfb
