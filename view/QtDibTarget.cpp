/*
 * Gives a DibSection to QPainter as a QImage and draws it scaled. stretchBlit gets its image from
 * wrap, which lays a QImage over the section's buffer for the layouts Qt can read and otherwise
 * falls back to toRgb32, which converts pixel by pixel. Such an overlay shares memory with the
 * section, so it must not be used once that buffer is gone.
 */
#include "view/QtDibTarget.h"

#include <QPainter>

#include <cstring>

namespace {

uint32_t readPixel(const uint8_t *p, int bytesPerPixel) {
  switch (bytesPerPixel) {
  case 1: return p[0];
  case 2: {
    uint16_t v;
    // The pixel is copied out with memcpy because p need not be aligned for a wider type.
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

// Scales a channel to 0..255: with max 31, a value of 16 gives 16 * 255 / 31 = 131. A zero max
// would divide by zero and a shift of 32 or more is undefined, so both yield 0.
uint32_t component(uint32_t pixel, uint16_t max, uint16_t shift) {
  if (max == 0 || shift >= 32) return 0;
  return ((pixel >> shift) & max) * 255u / max;
}

}  // namespace

QImage QtDibTarget::wrap(const DibSection &section) {
  const Dimension d = section.getDimension();
  if (d.isEmpty()) return QImage();
  uchar *bits = section.getBuffer();
  switch (section.layout()) {
  case DibSection::Layout::Rgb32:
    return QImage(bits, d.width, d.height, section.bytesPerRow(), QImage::Format_RGB32);
  case DibSection::Layout::Rgb16_565:
    return QImage(bits, d.width, d.height, section.bytesPerRow(), QImage::Format_RGB16);
  case DibSection::Layout::Indexed8: {
    QImage img(bits, d.width, d.height, section.bytesPerRow(), QImage::Format_Indexed8);
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) table[i] = section.colorTable()[i];
    img.setColorTable(table);
    return img;
  }
  case DibSection::Layout::Other: break;
  }
  return toRgb32(section);
}

QImage QtDibTarget::toRgb32(const DibSection &section) {
  const Dimension d = section.getDimension();
  if (d.isEmpty()) return QImage();
  const PixelFormat &pf = section.getPixelFormat();
  const int bpp = pf.bitsPerPixel / 8;
  QImage out(d.width, d.height, QImage::Format_RGB32);
  // A failed allocation leaves a null image, which stretchBlit reports as false.
  if (out.isNull()) return out;
  const uint32_t *table = section.colorTable();
  for (int y = 0; y < d.height; ++y) {
    const uint8_t *row = section.getBuffer() + size_t(y) * section.bytesPerRow();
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

bool QtDibTarget::stretchBlit(const DibSection &section, const Rect &src, const Rect &dst) {
  const QImage img = wrap(section);
  if (img.isNull()) return false;
  m_painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  m_painter.drawImage(QRect(dst.left, dst.top, dst.getWidth(), dst.getHeight()), img,
                      QRect(src.left, src.top, src.getWidth(), src.getHeight()));
  return true;
}
