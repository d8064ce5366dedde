#include "decoding/DibFrameBuffer.h"

#include <cstring>
#include <new>

#include "base/Exception.h"

DibSection::DibSection(const PixelFormat &pf, const Dimension &dimension, DibTarget *window)
    : m_pixelFormat(pf), m_dimension(dimension) {
  if (window != nullptr) m_origin = window->originOffset();
  int bpp = pf.bitsPerPixel;
  if ((bpp != 8 && bpp != 16 && bpp != 32) || dimension.width < 0 || dimension.height < 0 ||
      dimension.width > FrameBuffer::kMaxSide || dimension.height > FrameBuffer::kMaxSide)
    throw SystemException("Can't create a dib section", 0);
  size_t size = size_t(dimension.width) * size_t(dimension.height) * size_t(bpp / 8);
  if (size > FrameBuffer::kMaxBufferSize) throw SystemException("Can't create a dib section", 0);
  // At least one byte so the section always has pixel memory to point at.
  m_pixels.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!m_pixels) throw SystemException("Can't create a dib section", 0);
  memset(m_pixels.get(), 0, size == 0 ? 1 : size);

  m_layout = layoutFor(pf);
  if (m_layout == Layout::Indexed8) {
    m_colorTable.reset(new uint32_t[256]);
    fillColorTable(pf, m_colorTable.get());
  }
}

DibSection::Layout DibSection::layoutFor(const PixelFormat &pf) {
  const auto mask = [](uint16_t max, uint16_t shift) { return shift >= 32 ? 0u : uint32_t(max) << shift; };
  const uint32_t r = mask(pf.redMax, pf.redShift), g = mask(pf.greenMax, pf.greenShift),
                 b = mask(pf.blueMax, pf.blueShift);
  if (pf.bitsPerPixel == 8) return Layout::Indexed8;
  if (pf.bitsPerPixel == 32 && r == 0xff0000 && g == 0xff00 && b == 0xff) return Layout::Rgb32;
  if (pf.bitsPerPixel == 16 && r == 0xf800 && g == 0x07e0 && b == 0x001f) return Layout::Rgb16_565;
  return Layout::Other;
}

void DibSection::fillColorTable(const PixelFormat &pf, uint32_t table[256]) {
  auto component = [](int i, uint16_t max, uint16_t shift) -> uint32_t {
    if (max == 0 || shift >= 8) return 0;
    return uint32_t(((i >> shift) & max) * 255 / max);
  };
  for (int i = 0; i < 256; i++) {
    table[i] = 0xff000000u | component(i, pf.redMax, pf.redShift) << 16 | component(i, pf.greenMax, pf.greenShift) << 8 |
               component(i, pf.blueMax, pf.blueShift);
  }
}

DibSection::~DibSection() = default;

// Only dst is shifted by the origin; src stays in section coordinates. With origin (5, 0), a dst
// whose left is 20 is drawn at 25. A null target counts as a failed draw and throws too.
void DibSection::stretchBlt(DibTarget *target, const Rect &src, const Rect &dst) const {
  if (target == nullptr || !target->stretchBlit(*this, src, dst.moved(m_origin.x, m_origin.y)))
    throw Exception(std::string("Can't strech blit from DIB section."));
}

DibFrameBuffer::DibFrameBuffer() = default;

// m_dibSection is declared after m_fb and so is destroyed before it; detaching first keeps m_fb
// from holding a pointer to freed pixels while it is torn down.
DibFrameBuffer::~DibFrameBuffer() { m_fb.attachExternalBuffer(nullptr); }

// Taking over another buffer's properties would part the frame buffer from its section, so this
// throws whatever the source.
bool DibFrameBuffer::assignProperties(const FrameBuffer *) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::assignProperties() function."));
}

bool DibFrameBuffer::clone(const FrameBuffer *) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::clone() function."));
}

void DibFrameBuffer::fillWithColor(int r, int g, int b) { m_fb.fillWithColor(r, g, b); }

void DibFrameBuffer::fillRectangle(const Rect &rect, uint32_t pixel) { m_fb.fillRectangle(rect, pixel); }

bool DibFrameBuffer::sameProperties(const FrameBuffer *other) const { return m_fb.sameProperties(other); }

bool DibFrameBuffer::copyFrom(const FrameBuffer *source, int32_t x, int32_t y) {
  // The pixels belong to m_fb, not to this object's own FrameBuffer base. When the source is this
  // object, m_fb is passed instead, so that a copy within the buffer has the same object on both
  // sides. The other calls with a source do the same.
  return m_fb.copyFrom(source == this ? &m_fb : source, x, y);
}

bool DibFrameBuffer::copyRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) {
  return m_fb.copyRectFrom(dstRect, source == this ? &m_fb : source, srcX, srcY);
}

bool DibFrameBuffer::overlayMasked(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY,
                                   const uint8_t *mask) {
  return m_fb.overlayMasked(dstRect, source == this ? &m_fb : source, srcX, srcY, mask);
}

void DibFrameBuffer::moveRect(const Rect &dstRect, int32_t srcX, int32_t srcY) { m_fb.moveRect(dstRect, srcX, srcY); }

bool DibFrameBuffer::equalRectFrom(const Rect &dstRect, const FrameBuffer *source, int32_t srcX, int32_t srcY) const {
  return m_fb.equalRectFrom(dstRect, source == this ? &m_fb : source, srcX, srcY);
}

bool DibFrameBuffer::setDimension(const Rect &) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::clone() function."));
}

bool DibFrameBuffer::setDimension(const Dimension &) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::clone() function."));
}

void DibFrameBuffer::setDimensionWithoutResize(const Rect &) {
  throw Exception(std::string("This function is deprecated"));
}

void DibFrameBuffer::setPixelFormatWithoutResize(const PixelFormat &) {
  throw Exception(std::string("This function is deprecated"));
}

void DibFrameBuffer::setPropertiesWithoutResize(const Dimension &, const PixelFormat &) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::setPropertiesWithoutResize() function."));
}

// Size, format and memory queries are answered by m_fb, because the values in the inherited base
// are not kept up to date.
Dimension DibFrameBuffer::getDimension() const { return m_fb.getDimension(); }

bool DibFrameBuffer::setPixelFormat(const PixelFormat &) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::setPixelFormat() function."));
}

PixelFormat DibFrameBuffer::getPixelFormat() const { return m_fb.getPixelFormat(); }

bool DibFrameBuffer::setProperties(const Rect &, const PixelFormat &) {
  throw Exception(std::string("Wrong: You shouln't use this variant of the DibFrameBuffer::setProperties() function."));
}

bool DibFrameBuffer::setProperties(const Dimension &, const PixelFormat &) {
  throw Exception(std::string("Wrong: You shouln't use this variant of the DibFrameBuffer::setProperties() function."));
}

int DibFrameBuffer::bitsPerPixel() const { return m_fb.bitsPerPixel(); }

int DibFrameBuffer::bytesPerPixel() const { return m_fb.bytesPerPixel(); }

void DibFrameBuffer::setBuffer(void *) {
  throw Exception(std::string("Wrong: You shouln't use the DibFrameBuffer::setBuffer() function."));
}

void *DibFrameBuffer::getBuffer() const { return m_fb.getBuffer(); }

void *DibFrameBuffer::pixelAt(int32_t x, int32_t y) const { return m_fb.pixelAt(x, y); }

size_t DibFrameBuffer::bufferSize() const { return m_fb.bufferSize(); }

int DibFrameBuffer::bytesPerRow() const { return m_fb.bytesPerRow(); }

bool DibFrameBuffer::setProperties(const Dimension &dimension, const PixelFormat &pf, DibTarget *window) {
  // The old section goes first so the inner frame buffer never points at
  // freed memory for longer than this call.
  m_fb.attachExternalBuffer(nullptr);
  // The size drops to zero along with the memory. If creating the section below throws, the object
  // is left empty, with no section, rather than claiming pixels it lacks.
  m_fb.setPropertiesWithoutResize(Dimension(), pf);
  // Freed before the new section is allocated, so the two pixel blocks need not fit in memory
  // together.
  m_dibSection.reset();
  m_dibSection = std::make_unique<DibSection>(pf, dimension, window);
  // Size and format are set to match the new section before its memory is attached; the section
  // stays the owner of the pixels.
  m_fb.setPropertiesWithoutResize(dimension, pf);
  m_fb.attachExternalBuffer(m_dibSection->getBuffer());
  return true;
}

void DibFrameBuffer::setTargetDC(DibTarget *target) {
  if (!m_dibSection)
    throw Exception(std::string("Can't set target DC because it is not initialized a DIB section yet"));
  // The target is not owned and must stay alive while it is drawn to. It is kept when
  // setProperties() replaces the section.
  m_target = target;
}

void DibFrameBuffer::stretchFromDibSection(const Rect &src, const Rect &dst) {
  if (!m_dibSection) throw Exception(std::string("Can't strech blit from DIB section."));
  // If no target was set, m_target is null and stretchBlt() throws.
  m_dibSection->stretchBlt(m_target, src, dst);
}
