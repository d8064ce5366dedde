#pragma once

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"

// CopyRect: moves a rectangle inside the shared frame buffer, and the same
// inside the decoding frame buffer so that the two stay equal.
class CopyRectDecoder : public DecoderOfRectangle {
public:
  explicit CopyRectDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::COPYRECT) {}

  void process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb, const Rect &rect,
               LocalMutex *fbLock, FbUpdateNotifier *notifier) override;

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;
  void copy(FrameBuffer *sharedFb, const FrameBuffer *decodingFb, const Rect &rect, LocalMutex *fbLock) override;

private:
  int32_t m_srcX = 0;
  int32_t m_srcY = 0;
};
