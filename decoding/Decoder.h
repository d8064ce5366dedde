#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Streams.h"
#include "base/Sync.h"
#include "decoding/FrameBuffer.h"
#include "decoding/Rect.h"

class LogWriter;
class FbUpdateNotifier;

// One encoding the viewer understands.
class Decoder {
public:
  Decoder(LogWriter *log, int32_t code) : m_log(log), m_code(code) {}
  virtual ~Decoder() = default;
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  virtual int32_t getCode() const { return m_code; }
  virtual bool isPseudo() const;

protected:
  LogWriter *m_log;
  int32_t m_code;
};

// A decoder of rectangles with pixel data.
class DecoderOfRectangle : public Decoder {
public:
  using Decoder::Decoder;

  // Decodes the rectangle's data from input into the decoding frame buffer,
  // copies it into the shared one under fbLock and tells the notifier (which
  // may be null). rect lies inside both frame buffers (the caller checked).
  virtual void process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb, const Rect &rect,
                       LocalMutex *fbLock, FbUpdateNotifier *notifier);

  // Reads length bytes of data whose length the device announced into the
  // front of buffer. The buffer grows with the bytes that have arrived, in
  // steps, not with the announced length: a claim of megabytes followed by
  // a few bytes costs a few bytes. It never shrinks here, so the steady state
  // neither allocates nor clears.
  static void readAnnounced(DataInputStream *input, std::vector<uint8_t> &buffer, size_t length);

protected:
  virtual void decode(DataInputStream *input, FrameBuffer *fb, const Rect &rect) = 0;
  virtual void copy(FrameBuffer *sharedFb, const FrameBuffer *decodingFb, const Rect &rect, LocalMutex *fbLock);
  virtual void notify(FbUpdateNotifier *notifier, const Rect &rect);
};

// A pseudo-encoding: announced to the server; its rectangles are handled by
// the rectangle processor.
class PseudoDecoder : public Decoder {
public:
  using Decoder::Decoder;
  bool isPseudo() const override { return true; }
};

class RichCursorDecoder : public PseudoDecoder {
public:
  explicit RichCursorDecoder(LogWriter *log);
};

class PointerPosDecoder : public PseudoDecoder {
public:
  explicit PointerPosDecoder(LogWriter *log);
};

class DesktopSizeDecoder : public PseudoDecoder {
public:
  explicit DesktopSizeDecoder(LogWriter *log);
};

class LastRectDecoder : public PseudoDecoder {
public:
  explicit LastRectDecoder(LogWriter *log);
};

// JPEG quality level 0..9 (encodings -32..-23).
class JpegQualityLevel : public PseudoDecoder {
public:
  JpegQualityLevel(LogWriter *log, int level);
};

// Compression level 0..9 (encodings -256..-247).
class CompressionLevel : public PseudoDecoder {
public:
  CompressionLevel(LogWriter *log, int level);
};
