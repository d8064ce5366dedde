#pragma once

// Shared harness of the decoding fuzz targets: a fresh pair of frame
// buffers and decoders per input, every error of the Exception family
// accepted as the decoder's answer to bad data.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/Exception.h"
#include "base/Streams.h"
#include "decoding/DecoderStore.h"
#include "decoding/EncodingDefs.h"
#include "decoding/FrameBuffer.h"
#include "decoding/HexTileDecoder.h"
#include "decoding/MemoryInputStream.h"
#include "decoding/RawDecoder.h"
#include "decoding/RectangleProcessor.h"
#include "decoding/RreDecoder.h"
#include "decoding/TightDecoder.h"
#include "decoding/ZrleDecoder.h"
#include "base/log/LogWriter.h"

namespace fuzzdec {

constexpr int kFbSide = 320;
constexpr int kMaxRectangles = 64;

// Frame buffers are kept from input to input, one pair per colour preset
// (no decoder branches on their contents, only on their size and format,
// which are set afresh; switching the format of one pair at every input
// spent most of the fuzzing time reallocating it); decoders are new for
// every input so that no stream state carries over. A target of one
// encoding makes only that encoding's decoder: the others would never run.
struct Env : FrameBufferPropertiesSetter {
  static constexpr int32_t kAllEncodings = INT32_MIN;
  LogWriter log;
  LocalMutex fbLock;
  FrameBuffer &decoding;
  FrameBuffer &shared;
  DecoderStore store{&log};

  explicit Env(int preset, int32_t encoding = kAllEncodings)
      : decoding(buffers(preset)[0]), shared(buffers(preset)[1]) {
    switch (encoding) {
    case kAllEncodings: store.registerDefaultDecoders(); break;
    case EncodingDefs::RAW: store.registerDecoder(std::make_unique<RawDecoder>(&log), DecoderStore::kRawPriority); break;
    case EncodingDefs::RRE: store.registerDecoder(std::make_unique<RreDecoder>(&log), DecoderStore::kRrePriority); break;
    case EncodingDefs::HEXTILE: store.registerDecoder(std::make_unique<HexTileDecoder>(&log), DecoderStore::kHextilePriority); break;
    case EncodingDefs::TIGHT: store.registerDecoder(std::make_unique<TightDecoder>(&log), DecoderStore::kTightPriority); break;
    case EncodingDefs::ZRLE: store.registerDecoder(std::make_unique<ZrleDecoder>(&log), DecoderStore::kZrlePriority); break;
    default: break;
    }
    setFbProperties(Dimension(kFbSide, kFbSide), ColorDepthPreset::pixelFormat(preset));
  }
  // Desktop sizes from the input are honoured up to a size that keeps
  // fuzzing fast; larger ones are refused as an allocation failure would be.
  void setFbProperties(const Dimension &d, const PixelFormat &pf) override {
    if (d.width > 512 || d.height > 512) throw Exception(std::string("Failed to set property frame buffer."));
    for (FrameBuffer *fb : {&decoding, &shared}) {
      if (fb->getDimension() == d && fb->getPixelFormat() == pf) continue;
      if (!fb->setProperties(d, pf)) throw Exception(std::string("Failed to set property frame buffer."));
      fb->fillWithColor(0, 0, 0);
    }
  }
  static FrameBuffer *buffers(int preset) {
    static FrameBuffer fbs[ColorDepthPreset::Count][2];
    return fbs[preset];
  }
};

// Input: a preset selector byte, then rectangles of one encoding, each a
// 4-byte header (x, y, width, height as single bytes) followed by the
// encoding's data. The decoders' streams persist across the rectangles.
inline int runEncoding(const uint8_t *data, size_t size, int32_t encoding) {
  if (size < 1) return 0;
  Env env(data[0] % ColorDepthPreset::Count, encoding);
  MemoryInputStream mem(data + 1, size - 1);
  DataInputStream in(&mem);
  DecoderOfRectangle *decoder = env.store.getDecoderOfRectangle(encoding);
  if (decoder == nullptr) return 0;
  try {
    for (int i = 0; i < kMaxRectangles && mem.remaining() >= 4; i++) {
      uint8_t h[4];
      in.readExact(h, 4);
      Rect rect = Rect::fromXYWH(h[0], h[1], h[2], h[3]);
      // The rectangle processor refuses rectangles outside the frame buffer
      // before a decoder sees them.
      if (!rect.isInside(env.shared.getDimension().getRect())) return 0;
      decoder->process(&in, &env.shared, &env.decoding, rect, &env.fbLock, nullptr);
    }
  } catch (const Exception &) {
  }
  return 0;
}

}  // namespace fuzzdec
