#pragma once

#include <cstdint>

#include "base/Streams.h"
#include "base/Sync.h"
#include "decoding/DecoderStore.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/FrameBuffer.h"

class LogWriter;

// The owner of the frame buffers: applies a new desktop size. It gives both
// frame buffers the dimension and format, fills them black, asks for a full
// refresh and tells the notifier; it throws Exception when refused.
class FrameBufferPropertiesSetter {
public:
  virtual ~FrameBufferPropertiesSetter() = default;
  virtual void setFbProperties(const Dimension &dimension, const PixelFormat &pf) = 0;
};

// Reads and handles the rectangles of a FramebufferUpdate (channel 2).
class RectangleProcessor {
public:
  // Largest rich cursor accepted, a side; larger shapes are a protocol error.
  static constexpr uint16_t kMaxCursorSide = 1024;

  RectangleProcessor(LogWriter *log, DecoderStore *store, FrameBuffer *decodingFb, FrameBuffer *sharedFb,
                     LocalMutex *fbLock, FbUpdateNotifier *notifier, FrameBufferPropertiesSetter *propertiesSetter);

  // Reads one rectangle header and its data. Returns false when it was
  // LastRect (the update ends there). Throws Exception on protocol errors,
  // ZLibException on inflate errors, IOException when the input breaks.
  bool processRectangle(DataInputStream *input);
  // Processes up to count rectangles, stopping early at LastRect.
  void processRectangles(DataInputStream *input, uint16_t count);

private:
  void processPseudo(DataInputStream *input, const Rect &rect, int32_t code);
  void readRichCursor(DataInputStream *input, const Rect &rect);

  LogWriter *m_log;
  DecoderStore *m_store;
  FrameBuffer *m_decodingFb;
  FrameBuffer *m_sharedFb;
  LocalMutex *m_fbLock;
  FbUpdateNotifier *m_notifier;
  FrameBufferPropertiesSetter *m_propertiesSetter;
};
