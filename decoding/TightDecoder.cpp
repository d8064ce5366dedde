#include "decoding/TightDecoder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Exception.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/PixelIo.h"
#include "base/log/LogWriter.h"

namespace {

// Rows are inflated and drawn in pieces of about this many bytes, small
// enough to stay in the processor's cache between the two steps.
constexpr size_t kChunkBytes = 32 * 1024;

// Rows per chunk: about kChunkBytes, at least `least`, and no more than the
// rectangle has (a small rectangle needs no chunk-sized buffer).
int32_t chunkRowsFor(size_t rowBytes, int32_t height, int32_t least) {
  const size_t fit = std::max<size_t>(1, kChunkBytes / rowBytes);
  return std::max(least, int32_t(std::min(fit, size_t(height))));
}

// Grows buf to at least n bytes; never shrinks it, so a later smaller
// rectangle neither frees nor clears.
void reserveBytes(std::vector<uint8_t> &buf, size_t n) {
  if (buf.size() < n) buf.resize(n);
}

// One colour component of the frame buffer's format, made safe to use:
// a component whose shift leaves the 32-bit pixel counts as absent.
struct Component {
  uint32_t max;
  uint32_t shift;
};

Component component(uint16_t max, uint16_t shift) {
  if (shift >= 32) return {0, 0};
  return {max, shift};
}

// Red, green, blue bytes as the pixel red << 16 | green << 8 | blue; reads
// one byte past the three (the chunk buffers keep a spare byte at the end).
inline uint32_t tpixel24(const uint8_t *s) { return __builtin_bswap32(pixelio::load32(s)) >> 8; }

template <class T> inline void put(uint8_t *row, int32_t x, uint32_t v) {
  reinterpret_cast<T *>(row)[x] = static_cast<T>(v);
}

}  // namespace

struct TightDecoder::Target {
  FrameBuffer *fb;
  Rect rect;
  int32_t width;
  int32_t height;
  int bpp;        // bytes of a frame-buffer pixel
  int pixelSize;  // bytes of a pixel on the wire
  size_t stride;
  uint8_t *origin;
  bool cpixel24;
  Component red, green, blue;
  uint8_t *row(int32_t y) const { return origin + size_t(y) * stride; }
};

// The data of a basic-compression rectangle: a few raw bytes, or a block
// inflated piece by piece through one of the streams.
class TightDecoder::DataSource {
public:
  DataSource(TightDecoder &owner, DataInputStream *input, int stream, size_t size) : m_size(size) {
    if (size < kMinToCompress) {
      input->readExact(m_raw, size);
      m_rawSize = size;
      return;
    }
    uint32_t length = readCompactLength(input);
    if (length == 0) {
      owner.m_log->trace("Tight decoder: Length of Raw compressed data is 0");
      return;
    }
    readAnnounced(input, owner.m_compressed, length);
    m_inflater = &owner.m_inflaters[stream];
    m_inflater->setInput(owner.m_compressed.data(), length);
  }

  // Up to n more bytes; fewer only where the data ends.
  size_t fetch(uint8_t *out, size_t n) {
    size_t got;
    if (m_inflater != nullptr) {
      got = m_inflater->inflateSome(out, std::min(n, m_size - m_fetched));
    } else {
      got = std::min(n, m_rawSize - m_rawPos);
      memcpy(out, m_raw + m_rawPos, got);
      m_rawPos += got;
    }
    m_fetched += got;
    return got;
  }

  // The stream takes what is left of the block (a flush marker, a little
  // surplus); more than that is an error.
  void finish() {
    if (m_inflater != nullptr) m_inflater->finish(m_size / 100 + 1024);
  }

private:
  ZlibInflater *m_inflater = nullptr;
  uint8_t m_raw[kMinToCompress];
  size_t m_rawSize = 0;
  size_t m_rawPos = 0;
  size_t m_size;
  size_t m_fetched = 0;
};

TightDecoder::TightDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::TIGHT) {}

TightDecoder::~TightDecoder() = default;

uint32_t TightDecoder::readCompactLength(DataInputStream *input) {
  uint32_t b = input->readByte();
  uint32_t len = b & 0x7f;
  if (b & 0x80) {
    b = input->readByte();
    len |= (b & 0x7f) << 7;
    if (b & 0x80) len |= uint32_t(input->readByte()) << 14;
  }
  return len;
}

void TightDecoder::process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *, const Rect &rect,
                           LocalMutex *fbLock, FbUpdateNotifier *notifier) {
  // Every sub-encoding has all of its data in memory before it draws, so it
  // draws straight into the shared frame buffer under the lock: no second
  // pass over the pixels, and pixels the data leaves unwritten (a short
  // block, a palette index past the palette) keep what the screen shows.
  decodeInto(input, sharedFb, rect, fbLock);
  notify(notifier, rect);
}

void TightDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) {
  decodeInto(input, fb, rect, nullptr);
}

void TightDecoder::decodeInto(DataInputStream *input, FrameBuffer *fb, const Rect &rect, LocalMutex *lock) {
  m_drawLock = lock;
  PixelFormat pf = fb->getPixelFormat();
  m_cpixel24 = pf.bitsPerPixel == 32 && pf.colorDepth == 24 && pf.redMax == 255 && pf.greenMax == 255 &&
               pf.blueMax == 255;

  uint8_t control = input->readByte();
  for (int i = 0; i < kStreamCount; i++)
    if (control & (1 << i)) m_inflaters[i].reset();

  uint8_t type = control >> 4;
  if (type > kMaxSubencoding) throw Exception(std::string("Sub-encoding in Tight-encoder are not valid"));
  if (!rect.isInside(fb->getDimension().getRect()))
    throw Exception(std::string("Error in protocol: incorrect size of rectangle (tight-decoder)"));
  int bpp = fb->bytesPerPixel();
  if (bpp != 1 && bpp != 2 && bpp != 4) throw Exception("Unsupported pixel size %d (tight-decoder)", pf.bitsPerPixel);

  Target t;
  t.fb = fb;
  t.rect = rect;
  t.width = rect.getWidth();
  t.height = rect.getHeight();
  t.bpp = bpp;
  t.pixelSize = m_cpixel24 ? 3 : bpp;
  t.stride = size_t(fb->bytesPerRow());
  t.origin = rect.isEmpty() ? nullptr : static_cast<uint8_t *>(fb->pixelAt(rect.left, rect.top));
  t.cpixel24 = m_cpixel24;
  t.red = component(pf.redMax, pf.redShift);
  t.green = component(pf.greenMax, pf.greenShift);
  t.blue = component(pf.blueMax, pf.blueShift);

  if (type == kFill)
    decodeFill(input, t);
  else if (type == kJpeg)
    decodeJpeg(input, t);
  else
    decodeBasic(input, control, t);
}

uint32_t TightDecoder::readTightPixel(DataInputStream *input, const Target &t) {
  uint8_t b[4];
  input->readExact(b, size_t(t.pixelSize));
  if (t.cpixel24) return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
  return pixelio::load(b, t.bpp);
}

void TightDecoder::decodeFill(DataInputStream *input, const Target &t) {
  uint32_t pixel = readTightPixel(input, t);
  OptionalAutoLock l(m_drawLock);
  t.fb->fillRectangle(t.rect, pixel);
}

void TightDecoder::decodeBasic(DataInputStream *input, uint8_t control, const Target &t) {
  int stream = (control >> 4) & 3;
  uint8_t filter = (control & kExplicitFilter) ? input->readByte() : kFilterCopy;
  size_t pixels = size_t(t.width > 0 ? t.width : 0) * size_t(t.height > 0 ? t.height : 0);

  switch (filter) {
  case kFilterCopy: {
    DataSource src(*this, input, stream, pixels * size_t(t.pixelSize));
    OptionalAutoLock l(m_drawLock);
    decodeCopy(src, t);
    src.finish();
    return;
  }
  case kFilterPalette: {
    int size = input->readByte() + 1;
    uint32_t palette[256];
    for (int i = 0; i < size; i++) palette[i] = readTightPixel(input, t);
    size_t dataSize = size == 2 ? size_t(t.height > 0 ? t.height : 0) * ((size_t(t.width > 0 ? t.width : 0) + 7) / 8)
                                : pixels;
    DataSource src(*this, input, stream, dataSize);
    OptionalAutoLock l(m_drawLock);
    decodePalette(src, t, palette, size);
    src.finish();
    return;
  }
  case kFilterGradient: {
    DataSource src(*this, input, stream, pixels * size_t(t.pixelSize));
    OptionalAutoLock l(m_drawLock);
    decodeGradient(src, t);
    src.finish();
    return;
  }
  default:
    // Nothing of this rectangle is read; the next bytes are taken as the
    // start of the next rectangle.
    m_log->warning("Tight decoder: unknown filter %d", int(filter));
    return;
  }
}

void TightDecoder::decodeCopy(DataSource &src, const Target &t) {
  if (t.width <= 0 || t.height <= 0) return;
  const size_t rowBytes = size_t(t.width) * t.pixelSize;

  if (!t.cpixel24) {
    // The data is already in the frame buffer's format: inflate into the rows.
    for (int32_t y = 0; y < t.height; y++)
      if (src.fetch(t.row(y), rowBytes) < rowBytes) return;
    return;
  }

  const int32_t chunkRows = chunkRowsFor(rowBytes, t.height, 1);
  reserveBytes(m_chunk, size_t(chunkRows) * rowBytes + 1);  // a spare byte for tpixel24
  for (int32_t y = 0; y < t.height;) {
    int32_t rows = std::min(chunkRows, t.height - y);
    size_t want = size_t(rows) * rowBytes;
    size_t got = src.fetch(m_chunk.data(), want);
    size_t left = got / 3;
    const uint8_t *s = m_chunk.data();
    for (int32_t r = 0; r < rows && left > 0; r++) {
      int32_t n = int32_t(std::min<size_t>(left, size_t(t.width)));
      uint32_t *d = reinterpret_cast<uint32_t *>(t.row(y + r));
      for (int32_t x = 0; x < n; x++, s += 3) d[x] = tpixel24(s);
      left -= size_t(n);
    }
    if (got < want) return;
    y += rows;
  }
}

namespace {

uint8_t largestIndex(const uint8_t *idx, int32_t n) {
  int32_t x = 0;
  uint8_t top = 0;
#if defined(__SSE2__)
  __m128i m = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(idx + x)));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  top = uint8_t(_mm_cvtsi128_si32(m));
#endif
  for (; x < n; x++) top = std::max(top, idx[x]);
  return top;
}

template <class T>
void drawPaletteRows(const uint8_t *data, int32_t rows, uint8_t *firstRow, size_t stride, int32_t width,
                     const uint32_t *palette, int paletteSize, size_t lastRowPixels, bool &invalid) {
  for (int32_t r = 0; r < rows; r++) {
    T *d = reinterpret_cast<T *>(firstRow + size_t(r) * stride);
    int32_t n = r == rows - 1 ? int32_t(lastRowPixels) : width;
    if (paletteSize == 2) {
      const uint8_t *bits = data + size_t(r) * ((size_t(width) + 7) / 8);
      const T c[2] = {T(palette[0]), T(palette[1])};
      int32_t x = 0;
      for (; x + 8 <= n; x += 8) {
        const unsigned byte = bits[x >> 3];
        for (int k = 0; k < 8; k++) d[x + k] = c[(byte >> (7 - k)) & 1];
      }
      for (; x < n; x++) d[x] = c[(bits[x >> 3] >> (7 - (x & 7))) & 1];
    } else {
      const uint8_t *idx = data + size_t(r) * size_t(width);
      if (largestIndex(idx, n) < paletteSize) {
        // The usual case: every index is valid, no test per pixel; four
        // indexes come with one load.
        int32_t x = 0;
        for (; x + 4 <= n; x += 4) {
          const uint32_t four = pixelio::load32(idx + x);
          d[x] = T(palette[four & 255]);
          d[x + 1] = T(palette[four >> 8 & 255]);
          d[x + 2] = T(palette[four >> 16 & 255]);
          d[x + 3] = T(palette[four >> 24]);
        }
        for (; x < n; x++) d[x] = T(palette[idx[x]]);
        continue;
      }
      for (int32_t x = 0; x < n; x++) {
        uint8_t i = idx[x];
        if (i < paletteSize)
          d[x] = T(palette[i]);
        else
          invalid = true;
      }
    }
  }
}

}  // namespace

void TightDecoder::decodePalette(DataSource &src, const Target &t, const uint32_t *palette, int paletteSize) {
  if (t.width <= 0 || t.height <= 0) return;
  const size_t rowBytes = paletteSize == 2 ? (size_t(t.width) + 7) / 8 : size_t(t.width);
  const int32_t chunkRows = chunkRowsFor(rowBytes, t.height, 1);
  reserveBytes(m_chunk, size_t(chunkRows) * rowBytes);
  bool invalid = false;
  for (int32_t y = 0; y < t.height;) {
    int32_t rows = std::min(chunkRows, t.height - y);
    size_t want = size_t(rows) * rowBytes;
    size_t got = src.fetch(m_chunk.data(), want);
    int32_t fullRows = int32_t(got / rowBytes);
    size_t lastPixels = size_t(t.width);
    int32_t drawRows = fullRows;
    if (got < want) {
      // Only pixels whose index arrived are drawn.
      size_t partial = got % rowBytes;
      if (partial > 0) {
        lastPixels = paletteSize == 2 ? std::min(partial * 8, size_t(t.width)) : partial;
        drawRows = fullRows + 1;
      }
    }
    if (drawRows > 0) {
      switch (t.bpp) {
      case 1: drawPaletteRows<uint8_t>(m_chunk.data(), drawRows, t.row(y), t.stride, t.width, palette, paletteSize, lastPixels, invalid); break;
      case 2: drawPaletteRows<uint16_t>(m_chunk.data(), drawRows, t.row(y), t.stride, t.width, palette, paletteSize, lastPixels, invalid); break;
      default: drawPaletteRows<uint32_t>(m_chunk.data(), drawRows, t.row(y), t.stride, t.width, palette, paletteSize, lastPixels, invalid); break;
      }
    }
    if (got < want) break;
    y += rows;
  }
  if (invalid) m_log->warning("Tight decoder: Invalid index in palette.");
}

void TightDecoder::decodeGradient(DataSource &src, const Target &t) {
  if (t.width <= 0 || t.height <= 0) return;
  const int32_t w = t.width;
  const size_t rowBytes = size_t(w) * t.pixelSize;
  if (t.cpixel24 && t.red.shift == 16 && t.green.shift == 8 && t.blue.shift == 0) {
    decodeGradient24(src, t, rowBytes);
    return;
  }
  reserveBytes(m_chunk, rowBytes);
  // Decoded components of the row above and of the current row, red,
  // green, blue per pixel; the row above the rectangle counts as 0.
  m_gradientRows.assign(size_t(w) * 6, 0);
  int32_t *above = m_gradientRows.data();
  int32_t *current = above + size_t(w) * 3;
  const Component comp[3] = {t.red, t.green, t.blue};
  for (int32_t y = 0; y < t.height; y++) {
    size_t got = src.fetch(m_chunk.data(), rowBytes);
    int32_t n = int32_t(got / size_t(t.pixelSize));
    const uint8_t *s = m_chunk.data();
    uint8_t *row = t.row(y);
    for (int32_t x = 0; x < n; x++, s += t.pixelSize) {
      uint32_t value;
      if (t.cpixel24)
        value = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
      else
        value = pixelio::load(s, t.bpp);
      uint32_t pixel = 0;
      for (int c = 0; c < 3; c++) {
        int32_t max = int32_t(comp[c].max);
        int32_t left = x > 0 ? current[(x - 1) * 3 + c] : 0;
        int32_t up = above[x * 3 + c];
        int32_t upLeft = x > 0 ? above[(x - 1) * 3 + c] : 0;
        int32_t prediction = std::clamp(left + up - upLeft, 0, max);
        int32_t delta = int32_t((value >> comp[c].shift) & comp[c].max);
        int32_t v = (prediction + delta) & max;
        current[x * 3 + c] = v;
        pixel |= uint32_t(v) << comp[c].shift;
      }
      switch (t.bpp) {
      case 1: put<uint8_t>(row, x, pixel); break;
      case 2: put<uint16_t>(row, x, pixel); break;
      default: put<uint32_t>(row, x, pixel); break;
      }
    }
    if (got < rowBytes) return;
    std::swap(above, current);
  }
}

namespace {

#if defined(__SSE2__)
// Per component, clamp(left + up - upLeft, 0, 255) equals left plus
// max(up - upLeft, 0) and minus max(upLeft - up, 0), each with byte
// saturation. Both terms depend on the row above only, so the dependency
// from pixel to pixel is three byte operations on all components at once.
inline __m128i lane(uint32_t v) { return _mm_cvtsi32_si128(int(v)); }
inline __m128i gradientStep(__m128i left, __m128i rise, __m128i fall, __m128i delta) {
  return _mm_add_epi8(_mm_subs_epu8(_mm_adds_epu8(left, rise), fall), delta);
}

// The two terms for a row of n pixels below the row up.
void gradientTerms(const uint32_t *up, int32_t n, uint32_t *rise, uint32_t *fall) {
  __m128i prev = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x));
    __m128i ul = _mm_or_si128(_mm_slli_si128(u, 4), _mm_srli_si128(prev, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rise + x), _mm_subs_epu8(u, ul));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(fall + x), _mm_subs_epu8(ul, u));
    prev = u;
  }
  uint32_t ul = x == 0 ? 0 : up[x - 1];
  for (; x < n; x++) {
    rise[x] = uint32_t(_mm_cvtsi128_si32(_mm_subs_epu8(lane(up[x]), lane(ul))));
    fall[x] = uint32_t(_mm_cvtsi128_si32(_mm_subs_epu8(lane(ul), lane(up[x]))));
    ul = up[x];
  }
}

void gradientRow(const uint8_t *s, int32_t n, const uint32_t *rise, const uint32_t *fall, uint32_t *d) {
  __m128i v = _mm_setzero_si128();
  for (int32_t x = 0; x < n; x++, s += 3) {
    v = gradientStep(v, lane(rise[x]), lane(fall[x]), lane(tpixel24(s)));
    d[x] = uint32_t(_mm_cvtsi128_si32(v));
  }
}

// Two rows at once, the second one pixel behind the first: its terms come
// from the first row's pixels just decoded, and the two dependency chains
// overlap.
void gradientRowPair(const uint8_t *s1, const uint8_t *s2, int32_t n, const uint32_t *rise, const uint32_t *fall,
                     uint32_t *d1, uint32_t *d2) {
  __m128i a = gradientStep(_mm_setzero_si128(), lane(rise[0]), lane(fall[0]), lane(tpixel24(s1)));
  d1[0] = uint32_t(_mm_cvtsi128_si32(a));
  __m128i aUpLeft = _mm_setzero_si128();  // first row, two pixels back
  __m128i b = _mm_setzero_si128();
  for (int32_t x = 1; x < n; x++) {
    const __m128i aUp = a;
    a = gradientStep(a, lane(rise[x]), lane(fall[x]), lane(tpixel24(s1 + size_t(x) * 3)));
    d1[x] = uint32_t(_mm_cvtsi128_si32(a));
    b = gradientStep(b, _mm_subs_epu8(aUp, aUpLeft), _mm_subs_epu8(aUpLeft, aUp),
                     lane(tpixel24(s2 + size_t(x - 1) * 3)));
    d2[x - 1] = uint32_t(_mm_cvtsi128_si32(b));
    aUpLeft = aUp;
  }
  b = gradientStep(b, _mm_subs_epu8(a, aUpLeft), _mm_subs_epu8(aUpLeft, a), lane(tpixel24(s2 + size_t(n - 1) * 3)));
  d2[n - 1] = uint32_t(_mm_cvtsi128_si32(b));
}
#else
void gradientRow(const uint8_t *s, int32_t n, const uint32_t *up, uint32_t *d) {
  int r = 0, g = 0, b = 0;        // left neighbour
  int ulr = 0, ulg = 0, ulb = 0;  // upper-left neighbour
  for (int32_t x = 0; x < n; x++, s += 3) {
    const uint32_t u = up[x];
    const int ur = int(u >> 16 & 255), ug = int(u >> 8 & 255), ub = int(u & 255);
    r = (std::clamp(r + ur - ulr, 0, 255) + s[0]) & 255;
    g = (std::clamp(g + ug - ulg, 0, 255) + s[1]) & 255;
    b = (std::clamp(b + ub - ulb, 0, 255) + s[2]) & 255;
    ulr = ur, ulg = ug, ulb = ub;
    d[x] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  }
}
#endif

}  // namespace

// The usual 32-bit format (red, green, blue bytes at shifts 16, 8, 0).
// Rows arrive in chunks of several rows; the row above is the frame
// buffer's row just written (zeros above the rectangle).
void TightDecoder::decodeGradient24(DataSource &src, const Target &t, size_t rowBytes) {
  const int32_t w = t.width;
  const int32_t chunkRows = chunkRowsFor(rowBytes, t.height, 2);
  reserveBytes(m_chunk, size_t(chunkRows) * rowBytes + 1);
  m_gradientZero.assign(size_t(w), 0);
#if defined(__SSE2__)
  m_gradientRise.resize(size_t(w));
  m_gradientFall.resize(size_t(w));
  uint32_t *rise = m_gradientRise.data();
  uint32_t *fall = m_gradientFall.data();
#endif

  for (int32_t y = 0; y < t.height;) {
    const int32_t rows = std::min(chunkRows, t.height - y);
    const size_t want = size_t(rows) * rowBytes;
    const size_t got = src.fetch(m_chunk.data(), want);
    const uint8_t *s = m_chunk.data();
    size_t left = got / 3;  // pixels of data left in the chunk
    while (left > 0 && y < t.height) {
      const uint32_t *up = y == 0 ? m_gradientZero.data() : reinterpret_cast<const uint32_t *>(t.row(y - 1));
      uint32_t *d = reinterpret_cast<uint32_t *>(t.row(y));
#if defined(__SSE2__)
      if (left >= 2 * size_t(w) && y + 1 < t.height) {
        gradientTerms(up, w, rise, fall);
        gradientRowPair(s, s + rowBytes, w, rise, fall, d, reinterpret_cast<uint32_t *>(t.row(y + 1)));
        s += 2 * rowBytes;
        left -= 2 * size_t(w);
        y += 2;
        continue;
      }
      const int32_t n = int32_t(std::min<size_t>(left, size_t(w)));
      gradientTerms(up, n, rise, fall);
      gradientRow(s, n, rise, fall, d);
#else
      const int32_t n = int32_t(std::min<size_t>(left, size_t(w)));
      gradientRow(s, n, up, d);
#endif
      if (n < w) return;  // the data ended inside this row
      s += rowBytes;
      left -= size_t(w);
      y++;
    }
    if (got < want) return;
  }
}

void TightDecoder::decodeJpeg(DataInputStream *input, const Target &t) {
  uint32_t length = readCompactLength(input);
  if (length == 0) throw Exception(std::string("Error in protocol: empty byffer of jpeg (tight-decoder)"));
  readAnnounced(input, m_compressed, length);
  const uint8_t *data = m_compressed.data();
  OptionalAutoLock l(m_drawLock);
  try {
    if (t.cpixel24) {
      uint8_t *base = static_cast<uint8_t *>(t.fb->getBuffer());
      size_t room = t.origin == nullptr ? 0 : t.fb->bufferSize() - size_t(t.origin - base);
      m_jpeg.decompressXrgb32(data, length, t.width, t.height, t.origin, t.stride, room);
    } else {
      const Component comp[3] = {t.red, t.green, t.blue};
      m_jpeg.decompressRows(data, length, t.width, t.height,
                            [&t, &comp](int32_t y, const uint8_t *rgb) {
                              uint8_t *row = t.row(y);
                              for (int32_t x = 0; x < t.width; x++, rgb += 3) {
                                uint32_t pixel = 0;
                                for (int c = 0; c < 3; c++)
                                  pixel |= ((comp[c].max * rgb[c] + 127) / 255) << comp[c].shift;
                                pixelio::store(row + size_t(x) * t.bpp, t.bpp, pixel);
                              }
                            });
    }
  } catch (const Exception &e) {
    // Rows the library wrote before it gave up stay; the next change of
    // that area replaces them.
    m_log->warning("Error in tight-decoder, subencoding \"jpeg\": %s", e.getMessage());
  }
}
