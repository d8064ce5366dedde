#include "decoding/TightDecoder.h"

#include "core/Exception.h"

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

void TightDecoder::decode(DataInputStream *, FrameBuffer *, const Rect &) {
  throw Exception(std::string("Tight decoding is not available yet"));
}
