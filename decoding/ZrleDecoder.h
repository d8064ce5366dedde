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

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;

private:
  template <class T, int Kind> void decodeTiles(const Rect &rect, FrameBuffer *fb);

  ZlibInflater m_inflater;
  InflateReader m_reader;
  std::vector<uint8_t> m_compressed;
};
