/*
 * Draws each small picture with QPainter the first time it is asked for and returns a reference
 * into a static array from then on. pixmap and categoryPixmap keep separate caches but share badge
 * for their lettered tiles, and every drawing starts from blank. The first call needs an existing
 * QGuiApplication, because QPixmap cannot be used without one.
 */
#include "tools/common/ToolIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

#include "tools/common/ToolListStyle.h"

namespace toolicons {

namespace {

QPixmap blank(int size) {
  QPixmap p(size, size);
  // A new QPixmap has undefined contents, so it must be filled before anything is drawn over it.
  p.fill(Qt::transparent);
  return p;
}

QPixmap badge(const QColor &colour, const QString &letter, int size = 16) {
  QPixmap pm = blank(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 3, 3);
  QFont f;
  // Two thirds in whole numbers: 10 for a 16-pixel badge, 16 for a 24-pixel one.
  f.setPixelSize(size * 2 / 3);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
  return pm;
}

QPixmap draw(Icon icon) {
  const QColor blue = toolstyle::kText;
  switch (icon) {
    case Refresh: {
      QPixmap pm = blank(18);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(blue, 2));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: the
      // arc runs from 60 to 350 degrees and leaves a 70-degree gap, with the arrow head drawn over
      // its start.
      p.drawArc(QRectF(3, 3, 12, 12), 60 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(15, 1);
      head.lineTo(15, 7);
      head.lineTo(9.5, 5);
      head.closeSubpath();
      p.fillPath(head, blue);
      return pm;
    }
    case Clipboard: {
      QPixmap pm = blank(18);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(blue, 1.5));
      p.drawRoundedRect(QRectF(3, 3, 12, 14), 2, 2);
      p.fillRect(QRectF(6, 1, 6, 4), blue);
      for (int y : {8, 11, 14}) p.drawLine(QPointF(6, y), QPointF(12, y));
      return pm;
    }
    case EndProcess: {
      QPixmap pm = blank(16);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xD9, 0x3B, 0x3B));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(QPen(Qt::white, 2));
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      return pm;
    }
    case Stop:
    case StopGrey: {
      QPixmap pm = blank(14);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      // Both variants share one shape and differ only in this fill, so swapping them does not move
      // the picture.
      p.setBrush(icon == Stop ? QColor(0xE0, 0x6C, 0x1F) : QColor(0xC8, 0xC8, 0xC8));
      p.drawRoundedRect(QRectF(1, 1, 12, 12), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 4.5, 5, 5));
      return pm;
    }
    case Delete:
    case DeleteGrey: {
      QPixmap pm = blank(16);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      QColor c = icon == Delete ? QColor(0x4A, 0x5A, 0x8C) : QColor(0xC8, 0xC8, 0xC8);
      p.setPen(QPen(c, 1.5));
      p.drawLine(QPointF(2, 4), QPointF(14, 4));
      p.drawLine(QPointF(6, 2), QPointF(10, 2));
      p.drawRoundedRect(QRectF(4, 5, 8, 10), 1, 1);
      p.drawLine(QPointF(6.5, 7), QPointF(6.5, 13));
      p.drawLine(QPointF(9.5, 7), QPointF(9.5, 13));
      return pm;
    }
    case Cpu: return badge(QColor(0x33, 0x99, 0xFF), "C");
    case Memory: return badge(QColor(0x2E, 0x9E, 0x6B), "M");
    case Storage: return badge(QColor(0x8E, 0x5C, 0xC9), "S");
    case FoldOpen:
    case FoldClosed: {
      QPixmap pm = blank(12);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath tri;
      if (icon == FoldOpen) {
        tri.moveTo(2, 4);
        tri.lineTo(10, 4);
        tri.lineTo(6, 9);
      } else {
        tri.moveTo(4, 2);
        tri.lineTo(9, 6);
        tri.lineTo(4, 10);
      }
      tri.closeSubpath();
      p.fillPath(tri, blue);
      return pm;
    }
    case LevelVerbose: return badge(QColor(0x9E, 0x9E, 0x9E), "V");
    case LevelDebug: return badge(QColor(0x1E, 0x88, 0xE5), "D");
    case LevelInfo: return badge(QColor(0x43, 0xA0, 0x47), "I");
    case LevelWarning: return badge(QColor(0xF9, 0xA8, 0x25), "W");
    case LevelError: return badge(QColor(0xE5, 0x39, 0x35), "E");
    case LevelFatal: return badge(QColor(0x6A, 0x1B, 0x9A), "F");
    // The count is no picture; naming it covers the whole enum without a default, and it ends in
    // the blank pixmap below.
    case kIconCount: break;
  }
  return blank(16);
}

}  // namespace

const QPixmap &pixmap(Icon icon) {
  static std::array<QPixmap, kIconCount> cache;
  static std::array<bool, kIconCount> made{};
  // The value indexes both arrays, so it must be below kIconCount.
  if (!made[icon]) {
    cache[icon] = draw(icon);
    made[icon] = true;
  }
  return cache[icon];
}

const QPixmap &categoryPixmap(int category) {
  static std::array<QPixmap, 19> cache;
  // An unknown category shares entry 0 instead of indexing outside the array.
  if (category < 0 || category >= 19) category = 0;
  // A null pixmap marks a picture not drawn yet, since badge returns one with a size.
  if (cache[category].isNull()) {
    static const char *const kLetters[19] = {"S", "B", "N", "D", "b", "Y", "L", "K", "A", "i",
                                             "W", "M", "♪", "H", "P", "G", "T", "C", "{}"};
    // Steps of 37 degrees set neighbours apart, and as 37 and 360 share no factor the 19 hues all
    // differ: category 9 gets 333, category 10 wraps to 10.
    QColor c = QColor::fromHsv((category * 37) % 360, 150, 200);
    cache[category] = badge(c, QString::fromUtf8(kLetters[category]), 24);
  }
  return cache[category];
}

}  // namespace toolicons
