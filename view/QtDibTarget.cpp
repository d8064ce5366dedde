/*
 * Presents pixel memory to Qt as a QImage and paints it. Both wrap() overloads go through
 * wrapPixels(), which lays an image directly over the memory for the three layouts Qt can read and
 * falls back to convertToRgb32() for the rest. toRgb32() goes straight to the conversion, so its
 * result does not depend on the section's lifetime. stretchBlit() wraps the section for each call
 * and lets the painter scale it.
 */
#include "view/QtDibTarget.h"

#include <QPainter>

#include <cstring>

#include "decoding/FrameBuffer.h"

namespace {

uint32_t readPixel(const uint8_t *p, int bytesPerPixel) {
  switch (bytesPerPixel) {
  case 1: return p[0];
  case 2: {
    uint16_t v;
    // Copied bytewise because a pixel's address need not be aligned for the wider type; the value
    // is in host byte order.
    std::memcpy(&v, p, 2);
    return v;
  }
  default: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  }
}

// Scales a channel from 0..max to 0..255, rounding down: with max 31, a value of 16 gives 16 * 255
// / 31 = 131. A max of 0 would divide by zero and a shift of 32 or more is undefined, so both give
// 0.
uint32_t component(uint32_t pixel, uint16_t max, uint16_t shift) {
  if (max == 0 || shift >= 32) return 0;
  return ((pixel >> shift) & max) * 255u / max;
}

}  // namespace

namespace {

// An RGB32 copy of pixels in any 8-, 16- or 32-bit format (the table, when
// given, maps 8-bit values).
QImage convertToRgb32(const uint8_t *bits, const Dimension &d, int stride, const PixelFormat &pf,
                      const uint32_t *table) {
  const int bpp = pf.bitsPerPixel / 8;
  QImage out(d.width, d.height, QImage::Format_RGB32);
  // QImage is null when its memory cannot be allocated, and there are then no scan lines to write.
  if (out.isNull()) return out;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t *row = bits + size_t(y) * size_t(stride);
    auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < d.width; ++x) {
      const uint32_t v = readPixel(row + size_t(x) * bpp, bpp);
      if (bpp == 1 && table != nullptr) {
        dst[x] = table[v & 0xff];
      } else {
        dst[x] = qRgb(int(component(v, pf.redMax, pf.redShift)), int(component(v, pf.greenMax, pf.greenShift)),
                      int(component(v, pf.blueMax, pf.blueShift)));
      }
    }
  }
  return out;
}

QImage wrapPixels(uchar *bits, const Dimension &d, int stride, const PixelFormat &pf, DibSection::Layout layout,
                  const uint32_t *table) {
  if (d.isEmpty() || bits == nullptr) return QImage();
  switch (layout) {
  case DibSection::Layout::Rgb32:
    // The stride is passed because QImage would otherwise assume its own row alignment. No pixels
    // are copied.
    return QImage(bits, d.width, d.height, stride, QImage::Format_RGB32);
  case DibSection::Layout::Rgb16_565:
    return QImage(bits, d.width, d.height, stride, QImage::Format_RGB16);
  case DibSection::Layout::Indexed8: {
    QImage img(bits, d.width, d.height, stride, QImage::Format_Indexed8);
    QList<QRgb> colours(256);
    // An Indexed8 layout needs a non-null table of 256 entries. The image keeps its own colours,
    // so the caller's table may be a local array.
    for (int i = 0; i < 256; ++i) colours[i] = table[i];
    img.setColorTable(colours);
    return img;
  }
  case DibSection::Layout::Other: break;
  }
  return convertToRgb32(bits, d, stride, pf, table);
}

}  // namespace

QImage QtDibTarget::wrap(const DibSection &section) {
  return wrapPixels(section.getBuffer(), section.getDimension(), section.bytesPerRow(), section.getPixelFormat(),
                    section.layout(), section.colorTable());
}

QImage QtDibTarget::toRgb32(const DibSection &section) {
  const Dimension d = section.getDimension();
  if (d.isEmpty()) return QImage();
  return convertToRgb32(section.getBuffer(), d, section.bytesPerRow(), section.getPixelFormat(),
                        section.colorTable());
}

QImage QtDibTarget::wrap(const FrameBuffer &fb) {
  const PixelFormat &pf = fb.getPixelFormat();
  const DibSection::Layout layout = DibSection::layoutFor(pf);
  uint32_t table[256];
  if (layout == DibSection::Layout::Indexed8) DibSection::fillColorTable(pf, table);
  // The cast is needed for QImage's writable constructor; where the memory is wrapped, writing to
  // the image's pixels can change the frame buffer.
  return wrapPixels(static_cast<uchar *>(const_cast<void *>(fb.getBuffer())), fb.getDimension(), fb.bytesPerRow(),
                    pf, layout, table);
}

bool QtDibTarget::stretchBlit(const DibSection &section, const Rect &src, const Rect &dst) {
  const QImage img = wrap(section);
  // Null for an empty section, in which case nothing is painted and the painter's hints stay
  // unchanged.
  if (img.isNull()) return false;
  m_painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  m_painter.drawImage(QRect(dst.left, dst.top, dst.getWidth(), dst.getHeight()), img,
                      QRect(src.left, src.top, src.getWidth(), src.getHeight()));
  return true;
}
