#pragma once

#include <QImage>

#include "decoding/DibFrameBuffer.h"

class FrameBuffer;
class QPainter;

// Draws a DibSection with a QPainter, scaled with smoothing. 32-bit RGB,
// 16-bit 565 and 8-bit sections are drawn straight from their memory; other
// layouts through a converted copy.
class QtDibTarget : public DibTarget {
public:
  explicit QtDibTarget(QPainter &painter) : m_painter(painter) {}
  bool stretchBlit(const DibSection &section, const Rect &src, const Rect &dst) override;

  // An image over the section's memory where Qt has the format (valid while
  // the section lives), else a converted RGB32 copy.
  static QImage wrap(const DibSection &section);
  // An RGB32 copy that owns its pixels.
  static QImage toRgb32(const DibSection &section);

  // The same for a plain frame buffer (rows without padding): an image over
  // its memory where Qt has the format (valid while the buffer stays), else
  // a converted RGB32 copy. Null for an empty frame buffer.
  static QImage wrap(const FrameBuffer &fb);

private:
  QPainter &m_painter;
};
