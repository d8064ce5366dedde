#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"
#include "decoding/JpegDecompressor.h"
#include "decoding/ZlibInflater.h"

// Tight: fill, JPEG and basic compression (copy, palette, gradient filters)
// over four persistent inflate streams.
class TightDecoder : public DecoderOfRectangle {
public:
  explicit TightDecoder(LogWriter *log);
  ~TightDecoder() override;

  static constexpr int kStreamCount = 4;
  static constexpr uint8_t kFill = 8;
  static constexpr uint8_t kJpeg = 9;
  static constexpr uint8_t kMaxSubencoding = 9;
  static constexpr uint8_t kExplicitFilter = 0x40;
  static constexpr uint8_t kFilterCopy = 0;
  static constexpr uint8_t kFilterPalette = 1;
  static constexpr uint8_t kFilterGradient = 2;
  // Data shorter than this is sent without compression.
  static constexpr size_t kMinToCompress = 12;

  // The compact length of Tight: 1 to 3 bytes, at most 22 bits.
  static uint32_t readCompactLength(DataInputStream *input);

  void process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb, const Rect &rect,
               LocalMutex *fbLock, FbUpdateNotifier *notifier) override;

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;
  // Reads the rectangle's data, then draws it into fb holding lock (if any)
  // only while drawing.
  void decodeInto(DataInputStream *input, FrameBuffer *fb, const Rect &rect, LocalMutex *lock);

private:
  struct Target;
  class DataSource;
  void decodeFill(DataInputStream *input, const Target &t);
  void decodeJpeg(DataInputStream *input, const Target &t);
  void decodeBasic(DataInputStream *input, uint8_t control, const Target &t);
  void decodeCopy(DataSource &src, const Target &t);
  void decodePalette(DataSource &src, const Target &t, const uint32_t *palette, int paletteSize);
  void decodeGradient(DataSource &src, const Target &t);
  void decodeGradient24(DataSource &src, const Target &t, size_t rowBytes);
  uint32_t readTightPixel(DataInputStream *input, const Target &t);

  ZlibInflater m_inflaters[kStreamCount];
  JpegDecompressor m_jpeg;
  bool m_cpixel24 = false;
  // The shared frame buffer's lock while a rectangle draws; none when the
  // decoder draws into a buffer of its own.
  LocalMutex *m_drawLock = nullptr;
  std::vector<uint8_t> m_compressed;
  std::vector<uint8_t> m_chunk;
  std::vector<int32_t> m_gradientRows;
  std::vector<uint32_t> m_gradientRise;
  std::vector<uint32_t> m_gradientFall;
  std::vector<uint32_t> m_gradientZero;
};
