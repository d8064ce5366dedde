/*
 * Declares the decoder for tiled rectangles, whose colour state lives inside one decode() call.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"

// Hextile: 16 x 16 tiles, each raw or background plus sub-rectangles.
class HexTileDecoder : public DecoderOfRectangle {
public:
  explicit HexTileDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::HEXTILE) {}

  // Bits of a tile's flag byte, which may be combined.
  enum SubEncoding : uint8_t {
    Raw = 1,
    BackgroundSpecified = 2,
    ForegroundSpecified = 4,
    AnySubrects = 8,
    SubrectsColoured = 16,
  };

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;

private:
  // Scratch space for one tile's sub-rectangle entries.
  std::vector<uint8_t> m_buffer;
};
