/*
 * Reads uncompressed pixel rows straight into the decoding frame buffer, with no buffer in
 * between. Each band is decoded, copied to the shared frame buffer under its lock and notified
 * before the next one is read.
 */
#include "decoding/RawDecoder.h"

#include "base/Exception.h"
#include "decoding/FbUpdateNotifier.h"

std::vector<Rect> RawDecoder::splitIntoBands(const Rect &rect) {
  std::vector<Rect> bands;
  // No bands means that process() reads nothing and notifies nobody.
  if (rect.isEmpty()) return bands;
  int32_t band = (rect.getWidth() + 65535) / rect.getWidth();
  int32_t top = rect.top;
  // The last band absorbs a short remainder instead of leaving a sliver: at width 1000 a band is
  // 66 rows, so 160 rows split into 66 and 94.
  while (int64_t(top) + band + band / 2 < rect.bottom) {
    bands.emplace_back(rect.left, top, rect.right, top + band);
    top += band;
  }
  bands.emplace_back(rect.left, top, rect.right, rect.bottom);
  return bands;
}

void RawDecoder::process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb, const Rect &rect,
                         LocalMutex *fbLock, FbUpdateNotifier *notifier) {
  for (const Rect &band : splitIntoBands(rect)) {
    decode(input, decodingFb, band);
    copy(sharedFb, decodingFb, band, fbLock);
    notify(notifier, band);
  }
}

void RawDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) {
  if (!rect.isInside(fb->getDimension().getRect()))
    throw Exception(std::string("Error in protocol: incorrect size of rectangle"));
  if (rect.isEmpty()) return;
  size_t rowBytes = size_t(rect.getWidth()) * fb->bytesPerPixel();
  if (rowBytes == 0) return;
  size_t stride = size_t(fb->bytesPerRow());
  uint8_t *row = static_cast<uint8_t *>(fb->pixelAt(rect.left, rect.top));
  for (int32_t y = 0; y < rect.getHeight(); y++, row += stride) input->readExact(row, rowBytes);
}
