/*
 * Reads rectangle headers from an update and routes each by its encoding code. One code ends the
 * update, pseudo codes report a cursor, a pointer position or a desktop size, and the rest go to a
 * decoder from the store once the rectangle is known to fit both frame buffers. Headers and data
 * share one stream, so a branch that returns normally must have consumed exactly its own data, or
 * the next header is read from the wrong place.
 */
#include "decoding/RectangleProcessor.h"

#include <vector>

#include "base/Exception.h"
#include "decoding/EncodingDefs.h"
#include "base/log/LogWriter.h"

RectangleProcessor::RectangleProcessor(LogWriter *log, DecoderStore *store, FrameBuffer *decodingFb,
                                       FrameBuffer *sharedFb, LocalMutex *fbLock, FbUpdateNotifier *notifier,
                                       FrameBufferPropertiesSetter *propertiesSetter)
    : m_log(log), m_store(store), m_decodingFb(decodingFb), m_sharedFb(sharedFb), m_fbLock(fbLock),
      m_notifier(notifier), m_propertiesSetter(propertiesSetter) {}

bool RectangleProcessor::processRectangle(DataInputStream *input) {
  uint16_t x = input->readU16();
  uint16_t y = input->readU16();
  uint16_t w = input->readU16();
  uint16_t h = input->readU16();
  int32_t code = input->readS32();
  Rect rect = Rect::fromXYWH(x, y, w, h);
  m_log->trace("Rectangle: (%d, %d), (%d, %d). Type is %d", rect.left, rect.top, rect.right, rect.bottom, code);

  // Tested before the bounds check, so the coordinates sent with this marker do not matter.
  if (code == EncodingDefs::LAST_RECT) return false;

  // Pseudo rectangles skip the bounds check because their fields are not an area to draw: a new
  // desktop size may well exceed the present one.
  if (EncodingDefs::isPseudo(code)) {
    m_log->trace("It's pseudo encoding");
    processPseudo(input, rect, code);
    return true;
  }

  Dimension sharedDim, decodingDim;
  {
    // The lock covers just this read. The decoder is handed the same mutex and may take it itself,
    // as the Tight decoder does while drawing.
    AutoLock l(m_fbLock);
    sharedDim = m_sharedFb->getDimension();
  }
  decodingDim = m_decodingFb->getDimension();
  // The decoders write into the decoding frame buffer, which has the shared
  // one's size; both are checked so that no write can leave either.
  if (!rect.isInside(sharedDim.getRect()) || !rect.isInside(decodingDim.getRect()))
    throw Exception(std::string("Error in protocol: incorrect size of rectangle"));

  DecoderOfRectangle *decoder = m_store->getDecoderOfRectangle(code);
  // The data length of an unknown encoding cannot be told, so there is no way to skip to the next
  // header and the update has to be abandoned.
  if (decoder == nullptr) {
    m_log->warning("Decoder \"%d\" isn't exist", code);
    throw Exception("Decoder \"%d\" isn't exist", code);
  }
  m_log->trace("Decoding...");
  decoder->process(input, m_sharedFb, m_decodingFb, rect, m_fbLock, m_notifier);
  m_log->trace("Decoded");
  return true;
}

void RectangleProcessor::processRectangles(DataInputStream *input, uint16_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (!processRectangle(input)) break;
}

void RectangleProcessor::processPseudo(DataInputStream *input, const Rect &rect, int32_t code) {
  switch (code) {
  case EncodingDefs::RICH_CURSOR:
    readRichCursor(input, rect);
    return;
  case EncodingDefs::POINTER_POS:
    m_log->debug("Updating pointer position: [%d, %d]", rect.left, rect.top);
    if (m_notifier != nullptr) m_notifier->updatePointerPos(Point(rect.left, rect.top));
    return;
  case EncodingDefs::DESKTOP_SIZE: {
    m_log->detail("Changed size of desktop");
    Dimension dim(rect.getWidth(), rect.getHeight());
    {
      // The setter runs with the lock held, so no other holder of this mutex sees the change half
      // done. The pixel format is passed on as it was.
      AutoLock l(m_fbLock);
      if (m_propertiesSetter != nullptr) m_propertiesSetter->setFbProperties(dim, m_sharedFb->getPixelFormat());
    }
    m_log->detail("DESKTOP_SIZE - %d %d", dim.width, dim.height);
    return;
  }
  default:
    m_log->warning("Pseudo encoding %d is not supported", code);
    throw Exception("Pseudo encoding %d is not supported", code);
  }
}

void RectangleProcessor::readRichCursor(DataInputStream *input, const Rect &rect) {
  m_log->debug("New rich cursor");
  uint16_t width = uint16_t(rect.getWidth());
  uint16_t height = uint16_t(rect.getHeight());
  int bpp;
  {
    AutoLock l(m_fbLock);
    bpp = m_sharedFb->bytesPerPixel();
  }
  // The pixels come first, then a mask of one bit per pixel with rows padded to whole bytes: a 10
  // x 4 cursor at 4 bytes a pixel has 160 bytes of pixels and 2 * 4 = 8 of mask.
  size_t pixelBytes = size_t(width) * height * size_t(bpp);
  size_t maskBytes = pixelBytes == 0 ? 0 : (size_t(width) + 7) / 8 * height;
  if (width > kMaxCursorSide || height > kMaxCursorSide) {
    // Far larger than any pointer: read past it without keeping it.
    m_log->warning("Rich cursor of %dx%d pixels is too large; it is ignored", int(width), int(height));
    // Both blocks have to be consumed, or the next header would be read out of cursor data.
    input->skip(pixelBytes);
    input->skip(maskBytes);
    return;
  }
  // Room for 4 bytes a pixel whatever the format: should the format change
  // before the painter takes the shape, its copy still stays inside.
  // Memory is taken as the shape arrives, not for the size announced.
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> mask;
  if (pixelBytes != 0) {
    DecoderOfRectangle::readAnnounced(input, pixels, pixelBytes);
    DecoderOfRectangle::readAnnounced(input, mask, maskBytes);
  }
  pixels.resize(size_t(width) * height * 4);
  mask.resize(maskBytes);
  m_log->trace("Setting new rich cursor...");
  // Both vectors end with this method, so the notifier must copy whatever it keeps. An empty
  // cursor is reported too, with zero-length data.
  if (m_notifier != nullptr)
    m_notifier->setNewCursor(Point(rect.left, rect.top), width, height, pixels.data(), mask.data());
}
