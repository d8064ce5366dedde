#pragma once

#include <cstdint>
#include <vector>

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"
#include "decoding/ZlibInflater.h"

// ZRLE: one inflate stream for the session, 64 x 64 tiles of raw, solid,
// packed-palette and run-length data with compressed pixels (CPIXEL).
class ZrleDecoder : public DecoderOfRectangle {
public:
  explicit ZrleDecoder(LogWriter *log);
  ~ZrleDecoder() override;

  static constexpr int kTileSize = 64;
  // Largest zlib block accepted for one rectangle.
  static constexpr uint32_t kMaxCompressedLength = 64u << 20;

  // CPIXEL of a pixel format: size in bytes and, for 3 bytes, whether they
  // are the high three bytes of the pixel.
  struct CpixelLayout {
    int size;
    bool high;
  };
  static CpixelLayout cpixelLayout(const PixelFormat &pf);

  // Reads the whole zlib block first, then draws straight into the shared
  // frame buffer under its lock: no second pass over the pixels.
  void process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb, const Rect &rect,
               LocalMutex *fbLock, FbUpdateNotifier *notifier) override;

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;
  void decodeInto(DataInputStream *input, FrameBuffer *fb, const Rect &rect, LocalMutex *lock);

private:
  template <class T, int Kind> void decodeTiles(const Rect &rect, FrameBuffer *fb);

  ZlibInflater m_inflater;
  // Inflated bytes held at a time: many tiles per refill of the window.
  InflateReader m_reader{256 * 1024};
  std::vector<uint8_t> m_compressed;
};
