/*
 * Plugs RRE into the common rectangle decoder by overriding decode() alone.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"

// RRE: a background colour and coloured sub-rectangles.
class RreDecoder : public DecoderOfRectangle {
public:
  explicit RreDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::RRE) {}

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;

private:
  // Holds one batch of entries; kept between rectangles, it grows when needed and never shrinks.
  std::vector<uint8_t> m_buffer;
};
