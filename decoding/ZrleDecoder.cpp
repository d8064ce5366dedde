#include "decoding/ZrleDecoder.h"

#include "core/Exception.h"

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

void ZrleDecoder::decode(DataInputStream *, FrameBuffer *, const Rect &) {
  throw Exception(std::string("ZRLE decoding is not available yet"));
}
