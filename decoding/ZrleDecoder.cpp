#include "decoding/ZrleDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/Exception.h"
#include "decoding/PixelIo.h"
#include "base/log/LogWriter.h"

static_assert(std::endian::native == std::endian::little, "pixel values are kept little-endian");

namespace {

// CPIXEL kinds: a whole pixel, the low three bytes, the high three bytes.
enum : int { kWhole = 0, kLow3 = 1, kHigh3 = 2 };

template <class T, int Kind> constexpr size_t cpixelSize() { return Kind == kWhole ? sizeof(T) : 3; }

template <class T, int Kind> inline T readCpixel(const uint8_t *p) {
  if constexpr (Kind == kLow3) {
    return T(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
  } else if constexpr (Kind == kHigh3) {
    return T(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
  } else {
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
  }
}

// The same from a 4-byte load; the byte after the CPIXEL must be readable.
template <class T, int Kind> inline T readCpixel4(const uint8_t *p) {
  if constexpr (Kind == kLow3) {
    return T(pixelio::load32(p) & 0x00ffffffu);
  } else if constexpr (Kind == kHigh3) {
    return T(pixelio::load32(p) << 8);
  } else {
    return readCpixel<T, Kind>(p);
  }
}

[[noreturn]] void outOfInput(const char *message) { throw Exception(std::string(message)); }

// Compressed blocks up to this size keep their buffer for the next one.
constexpr size_t kKeptCompressedSize = 4 * 1024 * 1024;

// The most bytes a tile that follows the rules can take: a raw tile of
// 4-byte pixels is 64 x 64 x 4 + 1 bytes, a run-length tile at most a
// CPIXEL and a length byte per pixel after a palette of 127 CPIXELs. Runs
// stop reading length bytes once they pass the tile, so no valid tile is
// longer; one longer runs into an error before it passes this.
constexpr size_t kTileReserve = 64 * 64 * 5 + 127 * 4 + 64;

template <class T> struct TileCursor {
  uint8_t *row;
  size_t stride;
  int32_t width;
  int32_t x = 0;
  // Writes a run of n pixels from the current position, row after row.
  inline void run(T value, int32_t n) {
    if (n <= width - x) {
      // Inside the row: the usual case, short runs of text and edges.
      T *d = reinterpret_cast<T *>(row) + x;
      if (n <= 4) {
        for (int32_t i = 0; i < n; i++) d[i] = value;
      } else {
        std::fill_n(d, n, value);
      }
      x += n;
      if (x == width) {
        x = 0;
        row += stride;
      }
      return;
    }
    while (n > 0) {
      int32_t k = std::min(n, width - x);
      std::fill_n(reinterpret_cast<T *>(row) + x, k, value);
      x += k;
      n -= k;
      if (x == width) {
        x = 0;
        row += stride;
      }
    }
  }
};

// A run length after its first byte: bytes are added until one is not 255.
// Reading stops once the run passes left (the caller then rejects it).
inline int32_t readRun(const uint8_t *&p, const uint8_t *end, int32_t left) {
  int32_t run = 1;
  for (;;) {
    if (p == end) outOfInput("error in read-run-lenght (zrle-decoder): out of input-buffer");
    const uint8_t b = *p++;
    run += b;
    if (b != 255 || run > left) return run;
  }
}

}  // namespace

ZrleDecoder::ZrleDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::ZRLE) {}

ZrleDecoder::~ZrleDecoder() = default;

ZrleDecoder::CpixelLayout ZrleDecoder::cpixelLayout(const PixelFormat &pf) {
  if (pf.bitsPerPixel == 32 && pf.colorDepth <= 24) {
    uint64_t mask = pf.colorMask();
    if ((mask & ~uint64_t(0xffffff)) == 0) return {3, false};
    if ((mask & 0xff) == 0) return {3, true};
  }
  return {pf.bitsPerPixel / 8, false};
}

void ZrleDecoder::process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *, const Rect &rect,
                          LocalMutex *fbLock, FbUpdateNotifier *notifier) {
  decodeInto(input, sharedFb, rect, fbLock);
  notify(notifier, rect);
}

void ZrleDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) {
  decodeInto(input, fb, rect, nullptr);
}

void ZrleDecoder::decodeInto(DataInputStream *input, FrameBuffer *fb, const Rect &rect, LocalMutex *lock) {
  uint32_t length = input->readU32();
  int bpp = fb->bytesPerPixel();
  size_t tiles = rect.isEmpty() ? 0
                                : size_t((rect.getWidth() + kTileSize - 1) / kTileSize) *
                                      size_t((rect.getHeight() + kTileSize - 1) / kTileSize);
  size_t expected = tiles * 20481 + 4;
  const size_t limit = expected + expected / 100 + 1024;
  // Deflate never grows data by more than a few bytes a block: a longer
  // block is no picture of this rectangle, and is not allocated.
  if (length > limit) throw Exception("Error in protocol: zlib data of %u bytes is too long (zrle-decoder)", length);
  readAnnounced(input, m_compressed, length);
  // The buffer grew for one large rectangle: give the memory back after it.
  struct Release {
    std::vector<uint8_t> &v;
    ~Release() {
      if (v.capacity() > kKeptCompressedSize) std::vector<uint8_t>().swap(v);
    }
  } release{m_compressed};

  m_inflater.setInput(m_compressed.data(), length);
  m_reader.start(&m_inflater, limit);
  OptionalAutoLock drawLock(lock);  // none when drawing into a buffer of its own

  if (!m_reader.hasMore()) {
    m_log->trace("Empty unpacked data (zrle-decoder)");
    if (!rect.isEmpty()) {
      m_log->debug("Corrupted data in zrle-decoder, rectangle is undefined.");
      m_log->debug("Possible, data is corrupted or error in server");
    }
    m_reader.drain();
    return;
  }

  CpixelLayout layout = cpixelLayout(fb->getPixelFormat());
  if (bpp == 4) {
    if (layout.size == 3 && layout.high)
      decodeTiles<uint32_t, kHigh3>(rect, fb);
    else if (layout.size == 3)
      decodeTiles<uint32_t, kLow3>(rect, fb);
    else
      decodeTiles<uint32_t, kWhole>(rect, fb);
  } else if (bpp == 2) {
    decodeTiles<uint16_t, kWhole>(rect, fb);
  } else if (bpp == 1) {
    decodeTiles<uint8_t, kWhole>(rect, fb);
  } else {
    throw Exception("Unsupported pixel size %d (zrle-decoder)", fb->bitsPerPixel());
  }
  // The rest of the block still belongs to the stream.
  m_reader.drain();
}

template <class T, int Kind> void ZrleDecoder::decodeTiles(const Rect &rect, FrameBuffer *fb) {
  constexpr size_t cps = cpixelSize<T, Kind>();
  // Every tile lies inside the rectangle: checking it once checks them all.
  if (!rect.isInside(fb->getDimension().getRect()))
    throw Exception(std::string("Error in protocol: incorrect size of tile (zrle-decoder)"));
  const size_t stride = size_t(fb->bytesPerRow());
  T palette[128];

  for (int32_t ty = rect.top; ty < rect.bottom; ty += kTileSize) {
    const int32_t th = std::min(kTileSize, rect.bottom - ty);
    for (int32_t tx = rect.left; tx < rect.right; tx += kTileSize) {
      const int32_t tw = std::min(kTileSize, rect.right - tx);
      uint8_t *origin = static_cast<uint8_t *>(fb->pixelAt(tx, ty));
      // The whole tile in memory (or all that is left of the data): below,
      // only plain pointer checks against end.
      const uint8_t *end;
      const uint8_t *p = m_reader.window(kTileReserve, &end);
      if (p == end) outOfInput("error in read type (zrle-decoder): out of input-buffer");
      const int sub = *p++;

      if (sub == 0) {
        const size_t size = size_t(tw) * th * cps;
        if (size_t(end - p) < size) outOfInput("error in read raw-tile (zrle-decoder): out of input-buffer");
        for (int32_t y = 0; y < th; y++) {
          T *d = reinterpret_cast<T *>(origin + size_t(y) * stride);
          if constexpr (Kind == kWhole) {
            memcpy(d, p, size_t(tw) * sizeof(T));
            p += size_t(tw) * sizeof(T);
          } else {
            for (int32_t x = 0; x < tw; x++, p += cps) d[x] = readCpixel4<T, Kind>(p);
          }
        }
      } else if (sub == 1) {
        if (size_t(end - p) < cps) outOfInput("error in solid-tile (zrle-decoder): out of input-buffer");
        const T v = readCpixel<T, Kind>(p);
        p += cps;
        for (int32_t y = 0; y < th; y++) std::fill_n(reinterpret_cast<T *>(origin + size_t(y) * stride), tw, v);
      } else if (sub <= 16) {
        if (size_t(end - p) < size_t(sub) * cps)
          outOfInput("error in read palette (zrle-decoder): out of input-buffer");
        for (int i = 0; i < sub; i++, p += cps) palette[i] = readCpixel<T, Kind>(p);
        for (int i = sub; i < 16; i++) palette[i] = palette[0];
        const int bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
        const size_t rowBytes = (size_t(tw) * bits + 7) / 8;
        if (size_t(end - p) < rowBytes * size_t(th))
          outOfInput("error in packed-palette-tile (zrle-decoder): out of input-buffer");
        uint32_t seen = 0;  // the indexes used, one bit each
        for (int32_t y = 0; y < th; y++, p += rowBytes) {
          T *d = reinterpret_cast<T *>(origin + size_t(y) * stride);
          const uint8_t *r = p;
          int32_t x = 0;
          if (bits == 1) {
            for (; x + 8 <= tw; x += 8, r++)
              for (int k = 0; k < 8; k++) d[x + k] = palette[(*r >> (7 - k)) & 1];
            for (int k = 0; x < tw; x++, k++) d[x] = palette[(*r >> (7 - k)) & 1];
          } else if (bits == 2) {
            for (; x + 4 <= tw; x += 4, r++) {
              const unsigned byte = *r;
              seen |= 1u << (byte >> 6) | 1u << (byte >> 4 & 3) | 1u << (byte >> 2 & 3) | 1u << (byte & 3);
              for (int k = 0; k < 4; k++) d[x + k] = palette[(byte >> (6 - 2 * k)) & 3];
            }
            for (int k = 0; x < tw; x++, k++) {
              const unsigned i = (*r >> (6 - 2 * k)) & 3;
              seen |= 1u << i;
              d[x] = palette[i];
            }
          } else {
            for (; x + 2 <= tw; x += 2, r++) {
              seen |= 1u << (*r >> 4) | 1u << (*r & 15);
              d[x] = palette[*r >> 4];
              d[x + 1] = palette[*r & 15];
            }
            if (x < tw) {
              seen |= 1u << (*r >> 4);
              d[x] = palette[*r >> 4];
            }
          }
        }
        if (seen >> sub) throw Exception(std::string("Error in protocol: palette index out of range (zrle-decoder)"));
      } else if (sub == 128) {
        TileCursor<T> cursor{origin, stride, tw};
        int32_t left = tw * th;
        while (left > 0) {
          if (size_t(end - p) < cps) outOfInput("error in plain-rre-tile in zrle-decoder: out of input-buffer");
          const T v = readCpixel<T, Kind>(p);
          p += cps;
          const int32_t run = readRun(p, end, left);
          if (run > left) throw Exception(std::string("Error in protocol: run beyond the tile (zrle-decoder)"));
          cursor.run(v, run);
          left -= run;
        }
      } else if (sub >= 130) {
        const int size = sub - 128;
        if (size_t(end - p) < size_t(size) * cps)
          outOfInput("error in read palette (zrle-decoder): out of input-buffer");
        for (int i = 0; i < size; i++, p += cps) palette[i] = readCpixel<T, Kind>(p);
        TileCursor<T> cursor{origin, stride, tw};
        int32_t left = tw * th;
        while (left > 0) {
          if (p == end) outOfInput("error in palette-rre-tile in zrle-decoder: out of input-buffer");
          const uint8_t b = *p++;
          const int index = b & 0x7f;
          if (index >= size)
            throw Exception(std::string("Error in protocol: palette index out of range (zrle-decoder)"));
          if (b & 0x80) {
            const int32_t run = readRun(p, end, left);
            if (run > left) throw Exception(std::string("Error in protocol: run beyond the tile (zrle-decoder)"));
            cursor.run(palette[index], run);
            left -= run;
          } else {
            cursor.run(palette[index], 1);
            left--;
          }
        }
      } else {
        throw Exception("Error: subencoding %d of Zrle encoding is unused", sub);
      }
      m_reader.consumeTo(p);
    }
  }
}
