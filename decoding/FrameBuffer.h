#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoding/PixelFormat.h"
#include "decoding/Rect.h"

// A rectangle of pixels in one pixel format: rows top to bottom, each row
// width * bytesPerPixel bytes without padding. A frame buffer has no lock of
// its own; its owner guards it.
//
// Every operation that changes the dimension or the pixel format (except the
// *WithoutResize ones) drops the old pixels and allocates a buffer of the new
// size whose contents are undefined, and returns whether that succeeded.
// Sizes beyond kMaxSide pixels a side or kMaxBufferSize bytes are refused the
// same way, so a peer cannot make us allocate without bound.
class FrameBuffer {
public:
  static constexpr int32_t kMaxSide = 32767;
  static constexpr size_t kMaxBufferSize = size_t(512) << 20;

  FrameBuffer();
  virtual ~FrameBuffer();
  FrameBuffer(const FrameBuffer &) = delete;
  FrameBuffer &operator=(const FrameBuffer &) = delete;

  virtual bool assignProperties(const FrameBuffer *source);
  virtual bool clone(const FrameBuffer *source);
  // Fills the whole buffer with the colour (components 0..255) scaled to the format.
  virtual void fillWithColor(int r, int g, int b);
  // Fills the part of rect inside the frame buffer with a pixel value.
  virtual void fillRectangle(const Rect &rect, uint32_t pixel);
  virtual bool sameProperties(const FrameBuffer *other) const;
  virtual bool copyFrom(const FrameBuffer *source, int32_t x, int32_t y);
  // Copies source pixels from (srcX, srcY) into dstRect. Both sides are clipped
  // to their frame buffers; false (nothing copied) when the formats differ.
  virtual bool copyRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY);
  // Like copyRectFrom, but only pixels whose bit is set in mask. The mask
  // covers the whole source: (source width + 7) / 8 bytes per source row,
  // most significant bit first. 8, 16 and 32 bits per pixel only.
  virtual bool overlayMasked(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY,
                             const uint8_t *mask);
  // Copies a rectangle inside this frame buffer; overlapping moves are right.
  // Source and destination are clipped to the frame buffer.
  virtual void moveRect(const Rect &dstRect, int32_t srcX, int32_t srcY);
  virtual bool equalRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) const;
  virtual bool setDimension(const Rect &rect);
  virtual bool setDimension(const Dimension &dimension);
  virtual void setDimensionWithoutResize(const Rect &rect);
  virtual void setPixelFormatWithoutResize(const PixelFormat &pf);
  virtual void setPropertiesWithoutResize(const Dimension &dimension, const PixelFormat &pf);
  virtual Dimension getDimension() const;
  virtual bool setPixelFormat(const PixelFormat &pf);
  virtual PixelFormat getPixelFormat() const;
  virtual bool setProperties(const Rect &rect, const PixelFormat &pf);
  virtual bool setProperties(const Dimension &dimension, const PixelFormat &pf);
  virtual int bitsPerPixel() const;
  virtual int bytesPerPixel() const;
  // Replaces the buffer; the frame buffer owns it from now on. It must come
  // from new uint8_t[] and hold bufferSize() bytes.
  virtual void setBuffer(void *buffer);
  virtual void *getBuffer() const;
  virtual void *pixelAt(int32_t x, int32_t y) const;
  virtual size_t bufferSize() const;
  virtual int bytesPerRow() const;

  // Points the frame buffer at memory it does not own (the pixels of a
  // drawable image); the owner keeps it alive while it is attached.
  void attachExternalBuffer(void *buffer);

protected:
  bool resizeBuffer();
  void releaseBuffer();

  Dimension m_dimension;
  PixelFormat m_pixelFormat;
  uint8_t *m_buffer = nullptr;
  std::unique_ptr<uint8_t[]> m_ownedBuffer;
  // Bytes of m_ownedBuffer when this frame buffer made it (0 when it was
  // handed one of unknown size), so the same size is kept, not made anew.
  size_t m_ownedSize = 0;
};
