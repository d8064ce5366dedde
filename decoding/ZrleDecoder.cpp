#include "decoding/ZrleDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/Exception.h"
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

[[noreturn]] void outOfInput(const char *message) { throw Exception(std::string(message)); }

// Holds the shared frame buffer's lock while the tiles draw (none when the
// decoder draws into a buffer of its own).
class DrawLock {
public:
  explicit DrawLock(LocalMutex *lock) : m_lock(lock) {
    if (m_lock) m_lock->lock();
  }
  ~DrawLock() {
    if (m_lock) m_lock->unlock();
  }
  DrawLock(const DrawLock &) = delete;
  DrawLock &operator=(const DrawLock &) = delete;

private:
  LocalMutex *m_lock;
};

// Compressed blocks up to this size keep their buffer for the next one.
constexpr size_t kKeptCompressedSize = 4 * 1024 * 1024;

template <class T> struct TileCursor {
  uint8_t *row;
  size_t stride;
  int32_t width;
  int32_t x = 0;
  // Writes a run of n pixels from the current position, row after row.
  inline void run(T value, int32_t n) {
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
  m_compressed.resize(length);
  if (length) input->readExact(m_compressed.data(), length);
  // The buffer grew for one large rectangle: give the memory back after it.
  struct Release {
    std::vector<uint8_t> &v;
    ~Release() {
      if (v.capacity() > kKeptCompressedSize) std::vector<uint8_t>().swap(v);
    }
  } release{m_compressed};

  m_inflater.setInput(m_compressed.data(), length);
  m_reader.start(&m_inflater, limit);
  DrawLock drawLock(lock);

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
  const Rect fbRect = fb->getDimension().getRect();
  const size_t stride = size_t(fb->bytesPerRow());
  T palette[128];

  for (int32_t ty = rect.top; ty < rect.bottom; ty += kTileSize) {
    const int32_t th = std::min(kTileSize, rect.bottom - ty);
    for (int32_t tx = rect.left; tx < rect.right; tx += kTileSize) {
      const int32_t tw = std::min(kTileSize, rect.right - tx);
      if (!Rect(tx, ty, tx + tw, ty + th).isInside(fbRect))
        throw Exception(std::string("Error in protocol: incorrect size of tile (zrle-decoder)"));
      uint8_t *origin = static_cast<uint8_t *>(fb->pixelAt(tx, ty));

      const uint8_t *p = m_reader.take(1);
      if (p == nullptr) outOfInput("error in read type (zrle-decoder): out of input-buffer");
      const int sub = *p;

      if (sub == 0) {
        p = m_reader.take(size_t(tw) * th * cps);
        if (p == nullptr) outOfInput("error in read raw-tile (zrle-decoder): out of input-buffer");
        for (int32_t y = 0; y < th; y++) {
          T *d = reinterpret_cast<T *>(origin + size_t(y) * stride);
          if constexpr (Kind == kWhole) {
            memcpy(d, p, size_t(tw) * sizeof(T));
            p += size_t(tw) * sizeof(T);
          } else {
            for (int32_t x = 0; x < tw; x++, p += cps) d[x] = readCpixel<T, Kind>(p);
          }
        }
      } else if (sub == 1) {
        p = m_reader.take(cps);
        if (p == nullptr) outOfInput("error in solid-tile (zrle-decoder): out of input-buffer");
        T v = readCpixel<T, Kind>(p);
        for (int32_t y = 0; y < th; y++) std::fill_n(reinterpret_cast<T *>(origin + size_t(y) * stride), tw, v);
      } else if (sub <= 16) {
        p = m_reader.take(size_t(sub) * cps);
        if (p == nullptr) outOfInput("error in read palette (zrle-decoder): out of input-buffer");
        for (int i = 0; i < sub; i++) palette[i] = readCpixel<T, Kind>(p + size_t(i) * cps);
        const int bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
        const uint32_t indexMask = (1u << bits) - 1;
        const size_t rowBytes = (size_t(tw) * bits + 7) / 8;
        bool invalid = false;
        for (int32_t y = 0; y < th; y++) {
          const uint8_t *r = m_reader.take(rowBytes);
          if (r == nullptr) outOfInput("error in packed-palette-tile (zrle-decoder): out of input-buffer");
          T *d = reinterpret_cast<T *>(origin + size_t(y) * stride);
          uint32_t byte = 0;
          int left = 0;
          for (int32_t x = 0; x < tw; x++) {
            if (left == 0) {
              byte = *r++;
              left = 8;
            }
            left -= bits;
            uint32_t index = (byte >> left) & indexMask;
            invalid |= index >= uint32_t(sub);
            d[x] = palette[index & 15];
          }
        }
        if (invalid) throw Exception(std::string("Error in protocol: palette index out of range (zrle-decoder)"));
      } else if (sub == 128) {
        TileCursor<T> cursor{origin, stride, tw};
        int32_t left = tw * th;
        while (left > 0) {
          p = m_reader.take(cps);
          if (p == nullptr) outOfInput("error in plain-rre-tile in zrle-decoder: out of input-buffer");
          T v = readCpixel<T, Kind>(p);
          int32_t run = 1;
          for (;;) {
            const uint8_t *b = m_reader.take(1);
            if (b == nullptr) outOfInput("error in read-run-lenght (zrle-decoder): out of input-buffer");
            run += *b;
            if (*b != 255) break;
            if (run > left) break;
          }
          if (run > left) throw Exception(std::string("Error in protocol: run beyond the tile (zrle-decoder)"));
          cursor.run(v, run);
          left -= run;
        }
      } else if (sub >= 130) {
        const int size = sub - 128;
        p = m_reader.take(size_t(size) * cps);
        if (p == nullptr) outOfInput("error in read palette (zrle-decoder): out of input-buffer");
        for (int i = 0; i < size; i++) palette[i] = readCpixel<T, Kind>(p + size_t(i) * cps);
        TileCursor<T> cursor{origin, stride, tw};
        int32_t left = tw * th;
        while (left > 0) {
          const uint8_t *b = m_reader.take(1);
          if (b == nullptr) outOfInput("error in palette-rre-tile in zrle-decoder: out of input-buffer");
          const int index = *b & 0x7f;
          if (index >= size)
            throw Exception(std::string("Error in protocol: palette index out of range (zrle-decoder)"));
          int32_t run = 1;
          if (*b & 0x80) {
            for (;;) {
              const uint8_t *r = m_reader.take(1);
              if (r == nullptr) outOfInput("error in read-run-lenght (zrle-decoder): out of input-buffer");
              run += *r;
              if (*r != 255) break;
              if (run > left) break;
            }
            if (run > left) throw Exception(std::string("Error in protocol: run beyond the tile (zrle-decoder)"));
          }
          cursor.run(palette[index], run);
          left -= run;
        }
      } else {
        throw Exception("Error: subencoding %d of Zrle encoding is unused", sub);
      }
    }
  }
}
