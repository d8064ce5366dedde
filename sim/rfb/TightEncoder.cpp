/*
 * Encodes a rectangle in the Tight format by counting its distinct colours and choosing a fill,
 * palette, JPEG, gradient or plain copy form. Pixels are packed to client values first, and the
 * colour table built from them drives both the choice and the palette output. Filtered data goes
 * through one of the persistent zlib streams, so rectangles must reach the client in the order
 * they were encoded. A pending stream reset travels in the next control byte, whichever form that
 * rectangle takes.
 */
#include "sim/rfb/TightEncoder.h"

#include <algorithm>
#include <cstring>

#include "sim/rfb/JpegCompressor.h"

namespace simrfb {

namespace {

// Up to `limit` distinct values with their order of first appearance;
// gives up (returns false) beyond the limit.
class Palette {
public:
  // Probing wraps with a mask, which needs a power of two, and ends at a free slot, which needs a
  // table that never fills. At the limit of 256 used here it is at most a quarter full.
  static constexpr int kTableSize = 1024;  // power of two, > 2 * 256
  bool build(const uint32_t *px, size_t n, int limit) {
    std::fill(std::begin(m_used), std::end(m_used), false);
    m_colours.clear();
    for (size_t i = 0; i < n; ++i) {
      uint32_t v = px[i];
      // Skips runs of equal pixels without hashing them again.
      if (i > 0 && v == px[i - 1]) continue;
      if (lookup(v) >= 0) continue;
      if (static_cast<int>(m_colours.size()) >= limit) return false;
      insert(v, static_cast<int>(m_colours.size()));
      m_colours.push_back(v);
    }
    return true;
  }
  // Linear probing from the hash slot; a free slot proves the value is absent and gives -1.
  int lookup(uint32_t v) const {
    unsigned h = hash(v);
    while (m_used[h]) {
      if (m_keys[h] == v) return m_index[h];
      h = (h + 1) & (kTableSize - 1);
    }
    return -1;
  }
  const std::vector<uint32_t> &colours() const { return m_colours; }

private:
  static unsigned hash(uint32_t v) { return (v * 2654435761u) >> 22; }
  void insert(uint32_t v, int index) {
    unsigned h = hash(v);
    while (m_used[h]) h = (h + 1) & (kTableSize - 1);
    m_used[h] = true, m_keys[h] = v, m_index[h] = index;
  }
  bool m_used[kTableSize];
  uint32_t m_keys[kTableSize];
  int m_index[kTableSize];
  std::vector<uint32_t> m_colours;
};

}  // namespace

TightEncoder::TightEncoder() {
  for (auto &s : m_streams) s.setLevel(m_level);
}

void TightEncoder::setCompressionLevel(int level) {
  m_level = std::clamp(level, 0, 9);
  for (auto &s : m_streams) s.setLevel(m_level);
}

void TightEncoder::setJpegQuality(int level) { m_jpegLevel = level < 0 ? -1 : std::min(level, 9); }

// Restarts the deflate side at once but only notes the reset for the client. All four bits stay
// pending until a control byte takes them, so both sides restart at the same rectangle.
void TightEncoder::resetStreams() {
  for (auto &s : m_streams) s.reset();
  m_pendingReset = 0x0F;
}

// Hands out the pending bits once. Call it only when the control byte is really being written,
// otherwise the client misses the reset.
uint8_t TightEncoder::takeResetBits() {
  uint8_t bits = m_pendingReset;
  m_pendingReset = 0;
  return bits;
}

// Cuts vertical strips from left to right, and each strip into pieces from top to bottom. A
// rectangle 3000 wide gives strips of 2048 and 952 pixels, with at most 32 and 68 rows per piece
// (65536 / 2048 and 65536 / 952).
std::vector<Rect> TightEncoder::split(const Rect &r) {
  std::vector<Rect> pieces;
  if (r.empty()) return pieces;
  for (int x = r.x; x < r.right(); x += kMaxRectWidth) {
    int w = std::min(kMaxRectWidth, r.right() - x);
    int rows = std::max(1, kMaxRectPixels / w);
    for (int y = r.y; y < r.bottom(); y += rows) pieces.emplace_back(x, y, w, std::min(rows, r.bottom() - y));
  }
  return pieces;
}

void TightEncoder::appendCompactLength(Bytes &out, size_t length) {
  // The high bit of the first two bytes says that another byte follows. Length 300 becomes 0xAC,
  // 0x02: the low 7 bits are 44, plus the flag, and 300 >> 7 is 2. The third byte carries 8 bits,
  // so lengths must stay below 4194304.
  out.push_back(static_cast<uint8_t>(length & 0x7F) | (length > 0x7F ? 0x80 : 0));
  if (length > 0x7F) {
    out.push_back(static_cast<uint8_t>((length >> 7) & 0x7F) | (length > 0x3FFF ? 0x80 : 0));
    if (length > 0x3FFF) out.push_back(static_cast<uint8_t>(length >> 14));
  }
}

bool TightEncoder::usesTpixel24(const PixelFormat &pf) {
  return pf.bitsPerPixel == 32 && pf.depth == 24 && pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255;
}

void TightEncoder::appendTpixel(Bytes &out, uint32_t value, const PixelFormat &pf, const PixelPacker &packer) const {
  // The shifts take the components out of the packed value, so the order is red, green, blue
  // whatever the client's shifts are.
  if (usesTpixel24(pf)) {
    out.push_back(static_cast<uint8_t>(value >> pf.redShift));
    out.push_back(static_cast<uint8_t>(value >> pf.greenShift));
    out.push_back(static_cast<uint8_t>(value >> pf.blueShift));
  } else {
    packer.append(out, value);
  }
}

void TightEncoder::appendBasic(Bytes &out, int stream, int filter, const Bytes &data) {
  uint8_t control = static_cast<uint8_t>(stream << 4) | takeResetBits();
  if (filter != 0) control |= 0x40;
  out.push_back(control);
  if (filter != 0) out.push_back(static_cast<uint8_t>(filter));
  // Data under 12 bytes goes out uncompressed and without a length. The client can work out the
  // size from the rectangle and filter, and the zlib stream is not advanced.
  if (data.size() < 12) {
    out.insert(out.end(), data.begin(), data.end());
    return;
  }
  Bytes compressed;
  compressed.reserve(data.size() / 2 + 64);
  m_streams[stream].compress(data.data(), data.size(), compressed);
  appendCompactLength(out, compressed.size());
  out.insert(out.end(), compressed.begin(), compressed.end());
}

void TightEncoder::appendJpeg(Bytes &out, const Bytes &jpeg) {
  out.push_back(static_cast<uint8_t>(0x90 | takeResetBits()));
  appendCompactLength(out, jpeg.size());
  out.insert(out.end(), jpeg.begin(), jpeg.end());
}

void TightEncoder::encode(const Image &image, const Rect &r, const PixelFormat &pf, Bytes &out, Mode mode,
                          Bytes *jpegCopy) {
  if (jpegCopy != nullptr) jpegCopy->clear();
  PixelPacker packer(pf);
  const bool tp24 = usesTpixel24(pf);
  const size_t n = r.empty() ? 0 : size_t(r.w) * r.h;
  if (n == 0) {
    out.push_back(static_cast<uint8_t>(0x80 | takeResetBits()));
    appendTpixel(out, 0, pf, packer);
    return;
  }
  std::vector<uint32_t> px(n);
  {
    uint32_t *p = px.data();
    for (int y = r.y; y < r.bottom(); ++y) {
      const uint32_t *src = image.row(y) + r.x;
      for (int x = 0; x < r.w; ++x) *p++ = packer.pack(src[x]);
    }
  }
  // Reused across calls on a thread, since build clears what the previous rectangle left. Its
  // contents hold only until the next encode on that thread.
  static thread_local Palette palette;
  const bool fewColours = n > 0 && palette.build(px.data(), n, 256);
  // 257 stands for "more than 256"; build stopped early, so the palette is incomplete and must not
  // be used.
  const size_t colours = fewColours ? palette.colours().size() : 257;
  const bool jpegAllowed = pf.bitsPerPixel >= 16 && r.w > 0 && r.h > 0;

  if (mode == Mode::Fill && colours != 1) mode = Mode::Auto;
  if (mode == Mode::Palette && (colours > 256 || colours < 2)) mode = Mode::Auto;
  if (mode == Mode::Jpeg && !jpegAllowed) mode = Mode::Auto;
  // Two colours use the palette at any depth, because a pixel then takes one bit. With three or
  // more, an index takes a whole byte, which gains nothing over an 8-bit pixel, so those
  // rectangles are copied. Above 256 colours, JPEG goes ahead of the gradient when it is enabled.
  if (mode == Mode::Auto) {
    if (colours == 1) mode = Mode::Fill;
    else if (colours == 2 || (colours <= 256 && pf.bitsPerPixel > 8)) mode = Mode::Palette;
    else if (colours > 256 && m_jpegLevel >= 0 && jpegAllowed) mode = Mode::Jpeg;
    else if (colours > 256 && pf.bitsPerPixel > 8) mode = Mode::Gradient;
    else mode = Mode::Copy;
  }

  switch (mode) {
  case Mode::Fill:
    out.push_back(static_cast<uint8_t>(0x80 | takeResetBits()));
    appendTpixel(out, px[0], pf, packer);
    return;
  case Mode::Jpeg: {
    Bytes jpeg;
    // A forced JPEG with JPEG disabled uses level 5. Reset bits are taken only once compression
    // has succeeded, so a failure leaves them for the copy filter.
    int quality = jpegQualityForLevel(m_jpegLevel < 0 ? 5 : m_jpegLevel);
    if (compressJpeg(image, r, quality, jpeg)) {
      appendJpeg(out, jpeg);
      if (jpegCopy != nullptr) *jpegCopy = std::move(jpeg);
      return;
    }
    break;  // the copy filter below carries the rectangle instead
  }
  case Mode::Palette: {
    const auto &cols = palette.colours();
    Bytes data;
    if (cols.size() == 2) {
      // One bit per pixel, highest bit first, with each row padded to a whole byte. A set bit
      // means cols[1]; cols[0] is the colour of the first pixel.
      const int rowBytes = (r.w + 7) / 8;
      data.assign(size_t(rowBytes) * r.h, 0);
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
          if (px[size_t(y) * r.w + x] == cols[1]) data[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    } else {
      data.resize(n);
      uint32_t last = px[0];
      int lastIndex = palette.lookup(last);
      for (size_t i = 0; i < n; ++i) {
        if (px[i] != last) last = px[i], lastIndex = palette.lookup(last);
        data[i] = static_cast<uint8_t>(lastIndex);
      }
    }
    Bytes head;
    // Sent as size minus one so that 256 colours fit in a byte. The palette sits between the
    // filter byte and the data, which is why this case does not go through appendBasic.
    head.push_back(static_cast<uint8_t>(cols.size() - 1));
    for (uint32_t c : cols) appendTpixel(head, c, pf, packer);
    uint8_t control = static_cast<uint8_t>(0x40 | (1 << 4) | takeResetBits());
    out.push_back(control);
    out.push_back(1);
    out.insert(out.end(), head.begin(), head.end());
    if (data.size() < 12) {
      out.insert(out.end(), data.begin(), data.end());
    } else {
      Bytes compressed;
      m_streams[1].compress(data.data(), data.size(), compressed);
      appendCompactLength(out, compressed.size());
      out.insert(out.end(), compressed.begin(), compressed.end());
    }
    return;
  }
  case Mode::Gradient: {
    const int bpp = tp24 ? 3 : packer.bytesPerPixel();
    Bytes data(n * bpp);
    const uint16_t max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
    const uint8_t shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
    std::vector<int> prev(size_t(r.w) * 3, 0), cur(size_t(r.w) * 3, 0);
    uint8_t *d = data.data();
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        uint32_t v = px[size_t(y) * r.w + x];
        uint32_t diff[3];
        for (int c = 0; c < 3; ++c) {
          int comp = static_cast<int>((v >> shift[c]) & max[c]);
          cur[x * 3 + c] = comp;
          int left = x > 0 ? cur[(x - 1) * 3 + c] : 0;
          int up = prev[x * 3 + c];
          int upLeft = x > 0 ? prev[(x - 1) * 3 + c] : 0;
          // Predicts each component from its left, upper and upper-left neighbours, with zeros
          // outside the rectangle. For 200, 100 and 20 the sum 280 is clamped to 255; a real value
          // of 250 gives -5, stored as 251. The decoder adds 255 + 251 and masks to get 250 back.
          // The mask works as a modulus for maxima of the form 2^k - 1.
          int pred = std::clamp(left + up - upLeft, 0, static_cast<int>(max[c]));
          diff[c] = static_cast<uint32_t>(comp - pred) & max[c];
        }
        if (tp24) {
          d[0] = static_cast<uint8_t>(diff[0]), d[1] = static_cast<uint8_t>(diff[1]), d[2] = static_cast<uint8_t>(diff[2]);
        } else {
          packer.put(d, diff[0] << shift[0] | diff[1] << shift[1] | diff[2] << shift[2]);
        }
        d += bpp;
      }
      std::swap(prev, cur);
    }
    appendBasic(out, 2, 2, data);
    return;
  }
  default:
    break;
  }
  // Copy filter.
  Bytes data;
  if (tp24) {
    data.resize(n * 3);
    uint8_t *d = data.data();
    for (size_t i = 0; i < n; ++i, d += 3) {
      d[0] = static_cast<uint8_t>(px[i] >> pf.redShift);
      d[1] = static_cast<uint8_t>(px[i] >> pf.greenShift);
      d[2] = static_cast<uint8_t>(px[i] >> pf.blueShift);
    }
  } else {
    const int bpp = packer.bytesPerPixel();
    data.resize(n * bpp);
    for (size_t i = 0; i < n; ++i) packer.put(data.data() + i * bpp, px[i]);
  }
  appendBasic(out, 0, 0, data);
}

}  // namespace simrfb
