#pragma once

#include <cstdint>
#include <memory>

#include "decoding/FrameBuffer.h"

class DibSection;

// Where a DibSection is drawn: the window's painting surface. The screen view
// implements it with its own toolkit; decoding knows nothing of it.
class DibTarget {
public:
  virtual ~DibTarget() = default;
  // Draws src of the section, scaled with smoothing, onto dst of the target.
  // False when drawing failed.
  virtual bool stretchBlit(const DibSection &section, const Rect &src, const Rect &dst) = 0;
  // Top-left corner of the target in the section's coordinates; (0, 0) for a window.
  virtual Point originOffset() const { return Point(); }
};

// Pixel memory laid out so that an image surface can draw it without
// conversion: top-down rows of the frame buffer's format, 16 and 32 bits with
// the format's masks, 8 bits through a 256-entry colour table.
class DibSection {
public:
  // What a drawing toolkit can use directly.
  enum class Layout {
    Rgb32,     // 32 bits, red 0xff0000, green 0xff00, blue 0xff (byte 3 unused)
    Rgb16_565, // 16 bits, red 0xf800, green 0x07e0, blue 0x001f
    Indexed8,  // 8 bits through colorTable()
    Other      // masks given by redMask()/greenMask()/blueMask(); convert to draw
  };

  // The layout a section of this pixel format has.
  static Layout layoutFor(const PixelFormat &pf);
  // The 256 entries colorTable() has for an 8-bit format.
  static void fillColorTable(const PixelFormat &pf, uint32_t table[256]);

  // Throws SystemException "Can't create a dib section" when the memory cannot be had.
  DibSection(const PixelFormat &pf, const Dimension &dimension, DibTarget *window);
  ~DibSection();
  DibSection(const DibSection &) = delete;
  DibSection &operator=(const DibSection &) = delete;

  uint8_t *getBuffer() const { return m_pixels.get(); }
  const PixelFormat &getPixelFormat() const { return m_pixelFormat; }
  const Dimension &getDimension() const { return m_dimension; }
  int bytesPerRow() const { return m_dimension.width * (m_pixelFormat.bitsPerPixel / 8); }
  Layout layout() const { return m_layout; }
  uint32_t redMask() const { return uint32_t(m_pixelFormat.redMax) << m_pixelFormat.redShift; }
  uint32_t greenMask() const { return uint32_t(m_pixelFormat.greenMax) << m_pixelFormat.greenShift; }
  uint32_t blueMask() const { return uint32_t(m_pixelFormat.blueMax) << m_pixelFormat.blueShift; }
  // 256 entries 0xffRRGGBB for 8-bit formats (entry i has red
  // ((i >> red shift) & red max) * 255 / red max, and so on); empty otherwise.
  const uint32_t *colorTable() const { return m_colorTable.get(); }
  Point originOffset() const { return m_origin; }

  // Draws src of the bitmap onto dst (moved by the origin offset) of target;
  // throws Exception "Can't strech blit from DIB section." on failure.
  void stretchBlt(DibTarget *target, const Rect &src, const Rect &dst) const;

private:
  PixelFormat m_pixelFormat;
  Dimension m_dimension;
  Layout m_layout = Layout::Other;
  Point m_origin;
  std::unique_ptr<uint8_t[]> m_pixels;
  std::unique_ptr<uint32_t[]> m_colorTable;
};

// A frame buffer whose pixels live in a DibSection. The pixel operations go
// to an inner frame buffer over the section's memory; the operations that
// would reallocate the pixels elsewhere throw Exception.
class DibFrameBuffer : public FrameBuffer {
public:
  DibFrameBuffer();
  ~DibFrameBuffer() override;

  bool assignProperties(const FrameBuffer *source) override;  // throws
  bool clone(const FrameBuffer *source) override;             // throws
  void fillWithColor(int r, int g, int b) override;
  void fillRectangle(const Rect &rect, uint32_t pixel) override;
  bool sameProperties(const FrameBuffer *other) const override;
  bool copyFrom(const FrameBuffer *source, int32_t x, int32_t y) override;
  bool copyRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) override;
  bool overlayMasked(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY,
                     const uint8_t *mask) override;
  void moveRect(const Rect &dstRect, int32_t srcX, int32_t srcY) override;
  bool equalRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) const override;
  bool setDimension(const Rect &rect) override;                                            // throws
  bool setDimension(const Dimension &dimension) override;                                  // throws
  void setDimensionWithoutResize(const Rect &rect) override;                               // throws
  void setPixelFormatWithoutResize(const PixelFormat &pf) override;                        // throws
  void setPropertiesWithoutResize(const Dimension &dimension, const PixelFormat &pf) override;  // throws
  Dimension getDimension() const override;
  bool setPixelFormat(const PixelFormat &pf) override;                          // throws
  PixelFormat getPixelFormat() const override;
  bool setProperties(const Rect &rect, const PixelFormat &pf) override;         // throws
  bool setProperties(const Dimension &dimension, const PixelFormat &pf) override;  // throws
  int bitsPerPixel() const override;
  int bytesPerPixel() const override;
  void setBuffer(void *buffer) override;  // throws
  void *getBuffer() const override;
  void *pixelAt(int32_t x, int32_t y) const override;
  size_t bufferSize() const override;
  int bytesPerRow() const override;

  // Creates a new section of that size and format (dropping the old one) and
  // points the pixel operations at it. Returns true; throws SystemException
  // when the section cannot be created.
  bool setProperties(const Dimension &dimension, const PixelFormat &pf, DibTarget *window);
  // Where stretchFromDibSection draws. Throws Exception "Can't set target DC
  // because it is not initialized a DIB section yet" before setProperties.
  void setTargetDC(DibTarget *target);
  // Draws src of the pixels scaled onto dst of the target.
  void stretchFromDibSection(const Rect &src, const Rect &dst);

  // The section the view draws; null before setProperties.
  const DibSection *getDibSection() const { return m_dibSection.get(); }

private:
  FrameBuffer m_fb;
  std::unique_ptr<DibSection> m_dibSection;
  DibTarget *m_target = nullptr;
};
