#pragma once

#include "decoding/Decoder.h"
#include "decoding/EncodingDefs.h"

// CopyRect: moves a rectangle inside the shared frame buffer; the decoding
// frame buffer is left as it was.
class CopyRectDecoder : public DecoderOfRectangle {
public:
  explicit CopyRectDecoder(LogWriter *log) : DecoderOfRectangle(log, EncodingDefs::COPYRECT) {}

protected:
  void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) override;
  void copy(FrameBuffer *sharedFb, const FrameBuffer *decodingFb, const Rect &rect, LocalMutex *fbLock) override;

private:
  int32_t m_srcX = 0;
  int32_t m_srcY = 0;
};
