#pragma once

#include <vector>

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"

// Raw: rows of pixels in the frame buffer's format. A tall rectangle is read,
// copied and notified in bands of about 64 K pixels so it shows progressively.
class RawDecoder : public DecoderOfRectangle {
public:
  explicit RawDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::RAW) {}

  void process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb, const Rect &rect,
               LocalMutex *fbLock, FbUpdateNotifier *notifier) override;

  // The bands process() uses for a rectangle (top to bottom).
  static std::vector<Rect> splitIntoBands(const Rect &rect);

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;
};
