#include "decoding/FrameBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A copy between two frame buffers after clipping: the destination
// rectangle and the source's top-left corner, all inside their buffers.
struct ClippedCopy {
  Rect dst;
  int32_t srcX = 0;
  int32_t srcY = 0;
  bool empty() const { return dst.isEmpty(); }
};

// Clips dstRect to the destination and the matching source area to the
// source; the copied area is the intersection of both clipped areas. 64-bit
// arithmetic keeps hostile offsets from overflowing.
ClippedCopy clipCopy(const Rect &dstRect, const Dimension &dstDim, int32_t srcX, int32_t srcY,
                     const Dimension &srcDim) {
  // A negative destination edge also shifts the source: dstRect.left = -5 with srcX = 0 gives dx =
  // 5 and l = 0, so copying starts at source column 5. The -dx and -dy terms do the same for a
  // negative source corner.
  ClippedCopy c;
  int64_t dx = int64_t(srcX) - dstRect.left;  // source = destination + (dx, dy)
  int64_t dy = int64_t(srcY) - dstRect.top;
  int64_t l = std::max<int64_t>({dstRect.left, 0, -dx});
  int64_t t = std::max<int64_t>({dstRect.top, 0, -dy});
  int64_t r = std::min<int64_t>({dstRect.right, dstDim.width, int64_t(srcDim.width) - dx});
  int64_t b = std::min<int64_t>({dstRect.bottom, dstDim.height, int64_t(srcDim.height) - dy});
  // The default-constructed result stands for no overlap. The narrowing casts below rely on this
  // test, since past it the edges lie within the destination's bounds.
  if (l >= r || t >= b) return c;
  c.dst = Rect(int32_t(l), int32_t(t), int32_t(r), int32_t(b));
  c.srcX = int32_t(l + dx);
  c.srcY = int32_t(t + dy);
  return c;
}

// Writes the first row pixel by pixel and copies it to the others, so the caller must pass at
// least one row and one column. The pixel is cut to the width of T.
template <class T> void fillRows(uint8_t *first, size_t stride, int32_t width, int32_t height, uint32_t pixel) {
  T *row = reinterpret_cast<T *>(first);
  std::fill_n(row, width, static_cast<T>(pixel));
  size_t rowBytes = size_t(width) * sizeof(T);
  for (int32_t y = 1; y < height; y++) memcpy(first + y * stride, first, rowBytes);
}

// The mask is addressed by source column, because clipping may start a row in the middle of a mask
// byte. With maskX = 5 and x = 4 the bit is 9: byte 1, tested with 0x40.
template <class T>
void overlayRows(uint8_t *dst, size_t dstStride, const uint8_t *src, size_t srcStride, int32_t width, int32_t height,
                 const uint8_t *mask, size_t maskStride, int32_t maskX) {
  for (int32_t y = 0; y < height; y++) {
    T *d = reinterpret_cast<T *>(dst + y * dstStride);
    const T *s = reinterpret_cast<const T *>(src + y * srcStride);
    const uint8_t *m = mask + y * maskStride;
    for (int32_t x = 0; x < width; x++) {
      int32_t bit = maskX + x;
      if (m[bit >> 3] & (0x80 >> (bit & 7))) d[x] = s[x];
    }
  }
}

}  // namespace

FrameBuffer::FrameBuffer() = default;

FrameBuffer::~FrameBuffer() = default;

void FrameBuffer::releaseBuffer() {
  m_ownedBuffer.reset();
  m_ownedSize = 0;
  m_buffer = nullptr;
}

bool FrameBuffer::resizeBuffer() {
  // Pixels must be whole bytes, at most 4 of them.
  if (m_pixelFormat.bitsPerPixel % 8 != 0 || m_pixelFormat.bitsPerPixel > 32 || m_dimension.width > kMaxSide ||
      m_dimension.height > kMaxSide) {
    releaseBuffer();
    m_dimension = Dimension();
    return false;
  }
  size_t size = bufferSize();
  // A picture of the same size in bytes keeps its block: copies made on
  // every tick (the recorder's feed, captures) then cost no allocation, and
  // the heap does not grow and shrink by a screenful each time.
  if (size != 0 && m_ownedBuffer && m_buffer == m_ownedBuffer.get() && m_ownedSize == size) return true;
  releaseBuffer();
  if (size == 0) return true;
  if (size > kMaxBufferSize) {
    m_dimension = Dimension();
    return false;
  }
  m_ownedBuffer.reset(new (std::nothrow) uint8_t[size]);
  if (!m_ownedBuffer) {
    m_dimension = Dimension();
    return false;
  }
  m_ownedSize = size;
  m_buffer = m_ownedBuffer.get();
  return true;
}

bool FrameBuffer::assignProperties(const FrameBuffer *source) {
  m_dimension = source->getDimension();
  m_pixelFormat = source->getPixelFormat();
  return resizeBuffer();
}

bool FrameBuffer::clone(const FrameBuffer *source) {
  // On failure this object has already lost its old pixels. On success both sides have equal size
  // and format, so copying from (0, 0) covers everything.
  if (!assignProperties(source)) return false;
  return copyFrom(source, 0, 0);
}

void FrameBuffer::fillWithColor(int r, int g, int b) {
  // Clamping comes before the cast, which would otherwise wrap: 300 becomes 255 here, not 44.
  fillRectangle(m_dimension.getRect(),
                m_pixelFormat.colorToPixel(uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)),
                                           uint8_t(std::clamp(b, 0, 255))));
}

void FrameBuffer::fillRectangle(const Rect &rect, uint32_t pixel) {
  // Clipping comes first because pixelAt() does no range check.
  Rect r = rect.intersection(m_dimension.getRect());
  if (r.isEmpty() || m_buffer == nullptr) return;
  size_t stride = size_t(bytesPerRow());
  uint8_t *first = static_cast<uint8_t *>(pixelAt(r.left, r.top));
  switch (bytesPerPixel()) {
  case 1: fillRows<uint8_t>(first, stride, r.getWidth(), r.getHeight(), pixel); break;
  case 2: fillRows<uint16_t>(first, stride, r.getWidth(), r.getHeight(), pixel); break;
  case 4: fillRows<uint32_t>(first, stride, r.getWidth(), r.getHeight(), pixel); break;
  default: {
    int bpp = bytesPerPixel();
    if (bpp <= 0) return;
    // Other sizes, such as 3 bytes, are written byte by byte with the lowest byte first: 0x112233
    // is stored as 33 22 11.
    for (int32_t x = 0; x < r.getWidth(); x++)
      for (int k = 0; k < bpp; k++) first[x * bpp + k] = uint8_t(k < 4 ? pixel >> (8 * k) : 0);
    for (int32_t y = 1; y < r.getHeight(); y++) memcpy(first + y * stride, first, size_t(r.getWidth()) * bpp);
  }
  }
}

bool FrameBuffer::sameProperties(const FrameBuffer *other) const {
  return getDimension() == other->getDimension() && getPixelFormat() == other->getPixelFormat();
}

bool FrameBuffer::copyFrom(const FrameBuffer *source, int32_t x, int32_t y) {
  return copyRectFrom(getDimension().getRect(), source, x, y);
}

bool FrameBuffer::copyRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) {
  if (getPixelFormat() != source->getPixelFormat()) return false;
  ClippedCopy c = clipCopy(dstRect, getDimension(), srcX, srcY, source->getDimension());
  // Nothing to copy is still success; only differing formats give false.
  if (c.empty() || getBuffer() == nullptr || source->getBuffer() == nullptr) return true;
  size_t rowBytes = size_t(c.dst.getWidth()) * bytesPerPixel();
  size_t dstStride = size_t(bytesPerRow());
  size_t srcStride = size_t(source->bytesPerRow());
  // Source and destination rows may overlap within one buffer, which memcpy does not allow, so
  // moveRect() takes over. It gets the unclipped arguments and clips them itself.
  if (source == this) {
    moveRect(dstRect, srcX, srcY);
    return true;
  }
  uint8_t *d = static_cast<uint8_t *>(pixelAt(c.dst.left, c.dst.top));
  const uint8_t *s = static_cast<const uint8_t *>(source->pixelAt(c.srcX, c.srcY));
  for (int32_t y = 0; y < c.dst.getHeight(); y++) memcpy(d + y * dstStride, s + y * srcStride, rowBytes);
  return true;
}

bool FrameBuffer::overlayMasked(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY,
                                const uint8_t *mask) {
  if (getPixelFormat() != source->getPixelFormat()) return false;
  int bpp = bytesPerPixel();
  if (bpp != 1 && bpp != 2 && bpp != 4) return false;
  ClippedCopy c = clipCopy(dstRect, getDimension(), srcX, srcY, source->getDimension());
  if (c.empty() || getBuffer() == nullptr || source->getBuffer() == nullptr || mask == nullptr) return true;
  // Mask rows follow the full source width, not the clipped one: a source 10 pixels wide has 2
  // bytes a row. Only the row offset is applied to m; the column goes along as maskX.
  size_t maskStride = size_t(source->getDimension().width + 7) / 8;
  const uint8_t *m = mask + size_t(c.srcY) * maskStride;
  uint8_t *d = static_cast<uint8_t *>(pixelAt(c.dst.left, c.dst.top));
  const uint8_t *s = static_cast<const uint8_t *>(source->pixelAt(c.srcX, c.srcY));
  size_t ds = size_t(bytesPerRow()), ss = size_t(source->bytesPerRow());
  int32_t w = c.dst.getWidth(), h = c.dst.getHeight();
  switch (bpp) {
  case 1: overlayRows<uint8_t>(d, ds, s, ss, w, h, m, maskStride, c.srcX); break;
  case 2: overlayRows<uint16_t>(d, ds, s, ss, w, h, m, maskStride, c.srcX); break;
  default: overlayRows<uint32_t>(d, ds, s, ss, w, h, m, maskStride, c.srcX); break;
  }
  return true;
}

void FrameBuffer::moveRect(const Rect &dstRect, int32_t srcX, int32_t srcY) {
  ClippedCopy c = clipCopy(dstRect, getDimension(), srcX, srcY, getDimension());
  if (c.empty() || getBuffer() == nullptr) return;
  size_t rowBytes = size_t(c.dst.getWidth()) * bytesPerPixel();
  size_t stride = size_t(bytesPerRow());
  uint8_t *d = static_cast<uint8_t *>(pixelAt(c.dst.left, c.dst.top));
  const uint8_t *s = static_cast<const uint8_t *>(pixelAt(c.srcX, c.srcY));
  int32_t h = c.dst.getHeight();
  // The row order keeps source rows from being overwritten before they are read. Moving down by
  // one from the top, ascending order would copy row 0 into row 1 and then on into row 2. Overlap
  // within a row is left to memmove.
  if (c.dst.top < c.srcY) {
    for (int32_t y = 0; y < h; y++) memmove(d + y * stride, s + y * stride, rowBytes);
  } else {
    for (int32_t y = h - 1; y >= 0; y--) memmove(d + y * stride, s + y * stride, rowBytes);
  }
}

bool FrameBuffer::equalRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) const {
  if (getPixelFormat() != source->getPixelFormat()) return false;
  ClippedCopy c = clipCopy(dstRect, getDimension(), srcX, srcY, source->getDimension());
  // Only the overlap of both clipped areas is compared, so areas without one count as equal.
  if (c.empty() || getBuffer() == nullptr || source->getBuffer() == nullptr) return true;
  size_t rowBytes = size_t(c.dst.getWidth()) * bytesPerPixel();
  size_t dstStride = size_t(bytesPerRow());
  size_t srcStride = size_t(source->bytesPerRow());
  const uint8_t *d = static_cast<const uint8_t *>(pixelAt(c.dst.left, c.dst.top));
  const uint8_t *s = static_cast<const uint8_t *>(source->pixelAt(c.srcX, c.srcY));
  for (int32_t y = 0; y < c.dst.getHeight(); y++)
    if (memcmp(d + y * dstStride, s + y * srcStride, rowBytes) != 0) return false;
  return true;
}

bool FrameBuffer::setDimension(const Rect &rect) { return setDimension(Dimension(rect)); }

bool FrameBuffer::setDimension(const Dimension &dimension) {
  m_dimension = dimension;
  return resizeBuffer();
}

// The buffer stays as it is, yet pixelAt() and bytesPerRow() use the new width at once. A buffer
// of matching size has to be in place before pixels are touched again.
void FrameBuffer::setDimensionWithoutResize(const Rect &rect) { m_dimension = Dimension(rect); }

void FrameBuffer::setPixelFormatWithoutResize(const PixelFormat &pf) { m_pixelFormat = pf; }

void FrameBuffer::setPropertiesWithoutResize(const Dimension &dimension, const PixelFormat &pf) {
  m_dimension = dimension;
  m_pixelFormat = pf;
}

Dimension FrameBuffer::getDimension() const { return m_dimension; }

bool FrameBuffer::setPixelFormat(const PixelFormat &pf) {
  // Existing pixels are not converted; they are dropped with the old buffer.
  m_pixelFormat = pf;
  return resizeBuffer();
}

PixelFormat FrameBuffer::getPixelFormat() const { return m_pixelFormat; }

bool FrameBuffer::setProperties(const Rect &rect, const PixelFormat &pf) {
  return setProperties(Dimension(rect), pf);
}

bool FrameBuffer::setProperties(const Dimension &dimension, const PixelFormat &pf) {
  m_dimension = dimension;
  m_pixelFormat = pf;
  return resizeBuffer();
}

int FrameBuffer::bitsPerPixel() const { return m_pixelFormat.bitsPerPixel; }

int FrameBuffer::bytesPerPixel() const { return m_pixelFormat.bitsPerPixel / 8; }

void FrameBuffer::setBuffer(void *buffer) {
  m_ownedBuffer.reset(static_cast<uint8_t *>(buffer));
  m_ownedSize = 0;
  m_buffer = m_ownedBuffer.get();
}

void FrameBuffer::attachExternalBuffer(void *buffer) {
  m_ownedBuffer.reset();
  m_ownedSize = 0;
  m_buffer = static_cast<uint8_t *>(buffer);
}

void *FrameBuffer::getBuffer() const { return m_buffer; }

void *FrameBuffer::pixelAt(int32_t x, int32_t y) const {
  if (m_buffer == nullptr) return nullptr;
  // The position must lie inside the frame buffer. At width 100 and 4 bytes per pixel, (3, 2) is
  // at byte (3 + 200) * 4 = 812.
  return m_buffer + (size_t(x) + size_t(y) * size_t(m_dimension.width)) * size_t(bytesPerPixel());
}

size_t FrameBuffer::bufferSize() const {
  if (m_dimension.width <= 0 || m_dimension.height <= 0) return 0;
  // Widening each factor first keeps the product out of 32-bit arithmetic.
  return size_t(m_dimension.width) * size_t(m_dimension.height) * size_t(m_pixelFormat.bitsPerPixel) / 8;
}

int FrameBuffer::bytesPerRow() const {
  if (m_dimension.width <= 0) return 0;
  return int(int64_t(m_pixelFormat.bitsPerPixel) * m_dimension.width / 8);
}
