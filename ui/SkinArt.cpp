#include "ui/SkinArt.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "resources/strings/StringTable.h"

namespace skin {

namespace {

// The face that stands in for the UI face (text 408) where that is missing.
const QString kFallbackFamily = QStringLiteral("DejaVu Sans");

// Coordinates of a glyph are given on a 16 x 16 grid and scaled to the box.
struct Grid {
  // x and y scale by the box's own width and height, while unit() follows the width alone, so pen
  // widths and radii fit a square box. With a box 18 wide at left 2, grid x 8 lands at 2 + 8 * 18
  // / 16 = 11.
  QRectF box;
  QPointF at(double x, double y) const { return {box.left() + x * box.width() / 16.0, box.top() + y * box.height() / 16.0}; }
  QRectF rect(double x, double y, double w, double h) const {
    return QRectF(at(x, y), at(x + w, y + h));
  }
  double unit() const { return box.width() / 16.0; }
};

// (dx, dy) must have length 1, since size is measured along it. (px, py) is that direction turned
// by a quarter, and the base spreads 0.7 * size along it to both sides. Tip (14.5, 8), direction
// (1, 0) and size 4 give the base corners (10.5, 10.8) and (10.5, 5.2).
QPainterPath arrowHead(const Grid &g, double tipX, double tipY, double dx, double dy, double size) {
  // a filled triangle pointing along (dx, dy)
  QPainterPath path;
  const double px = -dy, py = dx;
  path.moveTo(g.at(tipX, tipY));
  path.lineTo(g.at(tipX - dx * size + px * size * 0.7, tipY - dy * size + py * size * 0.7));
  path.lineTo(g.at(tipX - dx * size - px * size * 0.7, tipY - dy * size - py * size * 0.7));
  path.closeSubpath();
  return path;
}

void circularArrow(QPainter &p, const Grid &g, const QColor &c) {
  const QRectF r = g.rect(3, 3, 10, 10);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this runs
  // from 60 to 330 degrees and leaves a quarter open at the right. The head sits on the 60 degree
  // end and points clockwise into that gap.
  p.drawArc(r, 60 * 16, 270 * 16);
  p.setBrush(c);
  // the head at the arc's open end, pointing on round the circle
  p.drawPath(arrowHead(g, 12.2, 4.9, 0.866, 0.5, 3.4));
  p.setBrush(Qt::NoBrush);
}

QPen glyphPen(const QColor &c, const Grid &g, double width = 1.4) {
  // The width is in grid units, with a floor of 1 so a line does not fade out in a small box: 1.4
  // gives 1.575 in an 18 box, but 1 instead of 0.7 in an 8 box.
  QPen pen(c, std::max(1.0, width * g.unit()));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A transparent picture of a logical size, drawn with every device pixel
// on scaled screens (at double size from 150 % on).
QImage canvas(int width, int height) {
  // At 125 % the ratio stays 1 and at 150 % it is 2, so a 22 x 33 button becomes 44 x 66 pixels.
  // Without an application object it is 1.
  const qreal ratio = qGuiApp && qGuiApp->devicePixelRatio() >= 1.5 ? 2.0 : 1.0;
  QImage img(qRound(width * ratio), qRound(height * ratio), QImage::Format_ARGB32_Premultiplied);
  // Set before a painter is opened on the image, so callers draw in logical units whatever the
  // ratio.
  img.setDevicePixelRatio(ratio);
  img.fill(Qt::transparent);
  return img;
}

}  // namespace

QFont uiFont(int pixelSize, bool bold) {
  QFont f;
  f.setFamilies({QString::fromStdString(loadString(408)), kFallbackFamily});
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  return f;
}

void applyThemeTextSize(int pixelSize) {
  // Every text of the window is set in one family. The UI face (text 408)
  // is a Windows face that a Linux desktop does not have; wherever it is
  // named alone (dialogs, the chat panel, the chat page's list) the font
  // matcher would otherwise pick the desktop's default sans face, a second
  // family beside the skin's, each face of it opened and kept for the
  // session.
  const QString face = QString::fromStdString(loadString(408));
  if (!QFont::substitutes(face).contains(kFallbackFamily)) QFont::insertSubstitution(face, kFallbackFamily);
  QGuiApplication::setFont(uiFont(pixelSize));
}

// Each case starts with a 1.4 wide pen in the caller's colour and no brush, and may change both
// freely, because restore() at the end gives the painter back as it came. Within a case the order
// matters: a brush set too early would also fill outlines that have to stay hollow, such as the
// phone's body in Control. The switch has no default, so a glyph without a case paints nothing.
void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &c) {
  const Grid g{box};
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(glyphPen(c, g));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
  case Glyph::None: break;
  case Glyph::Control: {
    // a phone with a pointing hand's tap mark
    p.drawRoundedRect(g.rect(4, 1.5, 8, 13), 1.5 * g.unit(), 1.5 * g.unit());
    p.drawLine(g.at(7, 12.5), g.at(9, 12.5));
    p.setBrush(c);
    p.drawEllipse(g.at(8, 7), 1.6 * g.unit(), 1.6 * g.unit());
    break;
  }
  case Glyph::View: {
    // an eye
    QPainterPath eye;
    // Two quadratic curves share the corners at x 1 and x 15. Such a curve goes halfway to its
    // control point, so the lids reach y 4.5 and 11.5, not 1 and 15.
    eye.moveTo(g.at(1, 8));
    eye.quadTo(g.at(8, 1), g.at(15, 8));
    eye.quadTo(g.at(8, 15), g.at(1, 8));
    p.drawPath(eye);
    p.setBrush(c);
    p.drawEllipse(g.at(8, 8), 2.2 * g.unit(), 2.2 * g.unit());
    break;
  }
  case Glyph::Draw:
  case Glyph::FreeLine: {
    // a pencil
    p.drawLine(g.at(3, 13), g.at(12, 4));
    p.drawLine(g.at(5, 14.5), g.at(14, 5.5));
    p.drawLine(g.at(12, 4), g.at(14, 5.5));
    p.drawLine(g.at(3, 13), g.at(2, 15.5));
    p.drawLine(g.at(2, 15.5), g.at(5, 14.5));
    if (glyph == Glyph::FreeLine) {
      QPainterPath wave;
      wave.moveTo(g.at(1, 4));
      wave.cubicTo(g.at(3, 1), g.at(5, 7), g.at(7, 3));
      p.drawPath(wave);
    }
    break;
  }
  case Glyph::Tools: {
    // a wrench
    p.setPen(glyphPen(c, g, 2.2));
    p.drawLine(g.at(3.5, 12.5), g.at(9, 7));
    p.setPen(glyphPen(c, g, 1.6));
    // Starts at the lower left and runs 270 degrees anticlockwise, so the jaw opens to the left,
    // where the handle's end at (9, 7) meets it.
    p.drawArc(g.rect(8, 2, 6.5, 6.5), -135 * 16, 270 * 16);
    break;
  }
  case Glyph::Chat: {
    QPainterPath bubble;
    bubble.addRoundedRect(g.rect(1.5, 2.5, 13, 9), 2.5 * g.unit(), 2.5 * g.unit());
    p.drawPath(bubble);
    QPainterPath tail;
    tail.moveTo(g.at(4.5, 11.3));
    tail.lineTo(g.at(3.5, 14.5));
    tail.lineTo(g.at(7.5, 11.3));
    p.drawPath(tail);
    p.setBrush(c);
    for (double x : {5.0, 8.0, 11.0}) p.drawEllipse(g.at(x, 7), 0.8 * g.unit(), 0.8 * g.unit());
    break;
  }
  case Glyph::Stop: {
    p.drawEllipse(g.rect(2, 2, 12, 12));
    p.setBrush(c);
    p.drawRect(g.rect(5.5, 5.5, 5, 5));
    break;
  }
  case Glyph::Laser: {
    p.setBrush(QColor(0xE5, 0x39, 0x35));
    p.setPen(glyphPen(QColor(0xE5, 0x39, 0x35), g, 1));
    p.drawEllipse(g.at(11, 5), 2.2 * g.unit(), 2.2 * g.unit());
    p.setPen(glyphPen(c, g, 1.6));
    p.drawLine(g.at(2, 14), g.at(9, 7));
    p.setPen(glyphPen(QColor(0xE5, 0x39, 0x35), g, 0.9));
    p.drawLine(g.at(11, 1), g.at(11, 2));
    p.drawLine(g.at(15, 5), g.at(14, 5));
    p.drawLine(g.at(14, 2), g.at(13.2, 2.8));
    break;
  }
  case Glyph::Invite: {
    p.drawEllipse(g.rect(3, 1.5, 6, 6));
    QPainterPath body;
    body.moveTo(g.at(1, 15));
    body.cubicTo(g.at(1, 9), g.at(11, 9), g.at(11, 15));
    p.drawPath(body);
    p.drawLine(g.at(13, 6), g.at(13, 12));
    p.drawLine(g.at(10, 9), g.at(16, 9));
    break;
  }
  case Glyph::Refresh: circularArrow(p, g, c); break;
  case Glyph::Close: {
    p.setPen(glyphPen(c, g, 1.8));
    p.drawLine(g.at(4, 4), g.at(12, 12));
    p.drawLine(g.at(12, 4), g.at(4, 12));
    break;
  }
  case Glyph::ZoomIn:
  case Glyph::ZoomOut:
  case Glyph::ZoomAuto: {
    p.drawEllipse(g.rect(1.5, 1.5, 10, 10));
    p.setPen(glyphPen(c, g, 2.2));
    p.drawLine(g.at(10, 10), g.at(14.5, 14.5));
    p.setPen(glyphPen(c, g, 1.4));
    if (glyph == Glyph::ZoomAuto) {
      p.drawRect(g.rect(4, 4.5, 5, 4));
    } else {
      p.drawLine(g.at(4, 6.5), g.at(9, 6.5));
      if (glyph == Glyph::ZoomIn) p.drawLine(g.at(6.5, 4), g.at(6.5, 9));
    }
    break;
  }
  case Glyph::EndDraw: {
    p.drawLine(g.at(3, 13), g.at(10, 6));
    p.drawLine(g.at(10, 6), g.at(12, 8));
    p.drawLine(g.at(12, 8), g.at(5, 15));
    p.setPen(glyphPen(QColor(0xE5, 0x39, 0x35), g, 1.6));
    p.drawLine(g.at(10, 1), g.at(15, 6));
    p.drawLine(g.at(15, 1), g.at(10, 6));
    break;
  }
  case Glyph::Line: p.drawLine(g.at(2.5, 13.5), g.at(13.5, 2.5)); break;
  case Glyph::Circle: p.drawEllipse(g.rect(2, 2, 12, 12)); break;
  case Glyph::Rectangle: p.drawRect(g.rect(2, 3.5, 12, 9)); break;
  case Glyph::Erase: {
    QPainterPath rubber;
    rubber.moveTo(g.at(6, 14));
    rubber.lineTo(g.at(1.5, 9.5));
    rubber.lineTo(g.at(9, 2));
    rubber.lineTo(g.at(14.5, 7.5));
    rubber.lineTo(g.at(8, 14));
    rubber.closeSubpath();
    p.drawPath(rubber);
    p.drawLine(g.at(4.5, 6.5), g.at(10.5, 12.5));
    p.drawLine(g.at(6, 14), g.at(15, 14));
    break;
  }
  case Glyph::Thin:
  case Glyph::Normal:
  case Glyph::Thick: {
    // Widths in grid units for a pen made here, so the floor of glyphPen does not apply: a 16 box
    // gives lines of 1, 2.2 and 3.8.
    const double w = glyph == Glyph::Thin ? 1.0 : glyph == Glyph::Normal ? 2.2 : 3.8;
    QPen pen(c, w * g.unit());
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(g.at(2.5, 8), g.at(13.5, 8));
    break;
  }
  case Glyph::Red:
  case Glyph::Yellow:
  case Glyph::Blue: {
    const QColor fill = glyph == Glyph::Red ? QColor(0xE5, 0x39, 0x35)
                        : glyph == Glyph::Yellow ? QColor(0xF9, 0xC8, 0x2B)
                                                 : QColor(0x1E, 0x6F, 0xE0);
    p.setPen(glyphPen(fill.darker(130), g, 1));
    p.setBrush(fill);
    p.drawRoundedRect(g.rect(2.5, 2.5, 11, 11), 2 * g.unit(), 2 * g.unit());
    break;
  }
  case Glyph::SaveScreen:
  case Glyph::Camera: {
    p.drawRoundedRect(g.rect(1.5, 4, 13, 9.5), 1.5 * g.unit(), 1.5 * g.unit());
    p.drawLine(g.at(5, 4), g.at(6, 2.5));
    p.drawLine(g.at(6, 2.5), g.at(10, 2.5));
    p.drawLine(g.at(10, 2.5), g.at(11, 4));
    p.drawEllipse(g.rect(5.3, 5.8, 5.4, 5.4));
    break;
  }
  case Glyph::Url: {
    p.drawEllipse(g.rect(1.5, 1.5, 13, 13));
    p.drawEllipse(g.rect(5, 1.5, 6, 13));
    p.drawLine(g.at(1.5, 8), g.at(14.5, 8));
    p.drawLine(g.at(2.8, 4.8), g.at(13.2, 4.8));
    p.drawLine(g.at(2.8, 11.2), g.at(13.2, 11.2));
    break;
  }
  case Glyph::Record: {
    p.drawEllipse(g.rect(1.5, 1.5, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE5, 0x39, 0x35));
    p.drawEllipse(g.rect(4.5, 4.5, 7, 7));
    break;
  }
  case Glyph::Pause: {
    p.drawEllipse(g.rect(1.5, 1.5, 13, 13));
    p.setPen(glyphPen(c, g, 2));
    p.drawLine(g.at(6.3, 5), g.at(6.3, 11));
    p.drawLine(g.at(9.7, 5), g.at(9.7, 11));
    break;
  }
  case Glyph::RecordStop: {
    p.drawEllipse(g.rect(1.5, 1.5, 13, 13));
    p.setBrush(c);
    p.drawRect(g.rect(5.5, 5.5, 5, 5));
    break;
  }
  case Glyph::Settings:
  case Glyph::Config: {
    // a gear: eight teeth around a ring
    QPainterPath gear;
    const QPointF centre = g.at(8, 8);
    const double outer = 6.8 * g.unit(), inner = 5.0 * g.unit();
    // The 32 points lie 11.25 degrees apart. Of each four, the second and third sit on the outer
    // radius and the other two on the inner one, which makes eight teeth with sloping sides:
    // points 1 and 2 form the first tooth, 5 and 6 the next. The number of points and the modulo
    // belong together.
    for (int i = 0; i < 32; ++i) {
      const double a = i * M_PI / 16.0;
      const bool tooth = (i % 4) == 1 || (i % 4) == 2;
      const double r = tooth ? outer : inner;
      const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
      if (i == 0)
        gear.moveTo(pt);
      else
        gear.lineTo(pt);
    }
    gear.closeSubpath();
    p.drawPath(gear);
    p.drawEllipse(centre, 2.0 * g.unit(), 2.0 * g.unit());
    break;
  }
  case Glyph::List: {
    for (double y : {3.5, 8.0, 12.5}) {
      p.drawRoundedRect(g.rect(2, y - 1.5, 12, 3), 0.8 * g.unit(), 0.8 * g.unit());
    }
    break;
  }
  case Glyph::Home: {
    QPainterPath house;
    house.moveTo(g.at(1.5, 8));
    house.lineTo(g.at(8, 2));
    house.lineTo(g.at(14.5, 8));
    p.drawPath(house);
    p.drawPolyline(QPolygonF({g.at(3.5, 6.5), g.at(3.5, 14), g.at(12.5, 14), g.at(12.5, 6.5)}));
    p.drawRect(g.rect(6.5, 9.5, 3, 4.5));
    break;
  }
  case Glyph::Back: {
    QPainterPath back;
    back.moveTo(g.at(4, 6));
    back.lineTo(g.at(11, 6));
    back.cubicTo(g.at(15.5, 6), g.at(15.5, 13.5), g.at(11, 13.5));
    back.lineTo(g.at(6, 13.5));
    p.drawPath(back);
    p.drawPolyline(QPolygonF({g.at(7, 3), g.at(4, 6), g.at(7, 9)}));
    break;
  }
  case Glyph::Speaker:
  case Glyph::VolumeDown:
  case Glyph::VolumeUp: {
    QPainterPath cone;
    cone.moveTo(g.at(1.5, 6));
    cone.lineTo(g.at(4.5, 6));
    cone.lineTo(g.at(8.5, 2.5));
    cone.lineTo(g.at(8.5, 13.5));
    cone.lineTo(g.at(4.5, 10));
    cone.lineTo(g.at(1.5, 10));
    cone.closeSubpath();
    p.setBrush(c);
    p.drawPath(cone);
    p.setBrush(Qt::NoBrush);
    if (glyph == Glyph::Speaker) {
      p.drawArc(g.rect(7, 5, 5, 6), -60 * 16, 120 * 16);
      p.drawArc(g.rect(6, 2.5, 9, 11), -60 * 16, 120 * 16);
    } else {
      p.drawLine(g.at(10.5, 8), g.at(15, 8));
      if (glyph == Glyph::VolumeUp) p.drawLine(g.at(12.75, 5.75), g.at(12.75, 10.25));
    }
    break;
  }
  case Glyph::SwipeLeft:
  case Glyph::SwipeRight: {
    const bool left = glyph == Glyph::SwipeLeft;
    // a finger's path with an arrow
    p.drawLine(g.at(2.5, 8), g.at(13.5, 8));
    p.setBrush(c);
    if (left)
      p.drawPath(arrowHead(g, 1.5, 8, -1, 0, 4));
    else
      p.drawPath(arrowHead(g, 14.5, 8, 1, 0, 4));
    p.setBrush(Qt::NoBrush);
    p.drawLine(g.at(left ? 9 : 3, 12.5), g.at(left ? 13 : 7, 12.5));
    p.drawLine(g.at(left ? 9 : 3, 3.5), g.at(left ? 13 : 7, 3.5));
    break;
  }
  case Glyph::Upload:
  case Glyph::Download: {
    const bool up = glyph == Glyph::Upload;
    p.drawPolyline(QPolygonF({g.at(2, 10.5), g.at(2, 14), g.at(14, 14), g.at(14, 10.5)}));
    // The shaft stops inside the head and not at its tip, so its round cap stays hidden: for
    // Upload it ends at y 3.5, between the tip at 1.5 and the head's base at 5.5.
    p.drawLine(g.at(8, up ? 11 : 1.5), g.at(8, up ? 3.5 : 9));
    p.setBrush(c);
    if (up)
      p.drawPath(arrowHead(g, 8, 1.5, 0, -1, 4));
    else
      p.drawPath(arrowHead(g, 8, 11, 0, 1, 4));
    break;
  }
  }
  p.restore();
}

QImage menuBarButton(Glyph glyph, const QString &caption, bool hot) {
  const QFont font = uiFont(13, true);
  const QFontMetrics fm(font);
  const int textWidth = fm.horizontalAdvance(caption);
  const int height = 26;
  // Left margin, glyph, gap, text and right margin. The caption is drawn from x 30 = 8 + 16 + 6,
  // so these numbers and the rectangle in drawText have to change together. A caption 50 wide
  // gives a picture 90 wide.
  const int width = 8 + 16 + 6 + textWidth + 10;
  QImage img = canvas(width, height);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (hot) {
    p.setPen(QPen(kFrame, 1));
    p.setBrush(kHot);
    // A pen of width 1 is centred on its path, so the inset of 0.5 puts the line onto whole pixels
    // and keeps it inside the picture.
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 4, 4);
  }
  paintGlyph(p, glyph, QRectF(8, (height - 16) / 2.0, 16, 16), kNavy);
  p.setFont(font);
  p.setPen(kNavy);
  p.drawText(QRect(30, 0, textWidth + 4, height), Qt::AlignVCenter | Qt::AlignLeft, caption);
  return img;
}

QImage displayButton(const QString &caption, bool selected, bool hot) {
  QImage img = canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(3.5, 4.5, 25, 21);
  // Selected outranks hot: a selected button looks the same with and without the pointer over it.
  QColor fill = selected ? kFrame : (hot ? kHot : Qt::white);
  p.setPen(QPen(selected ? kFrame.darker(125) : QColor(0xB1, 0xB1, 0xB2), 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 3, 3);
  // the screen's stand
  p.setPen(QPen(selected ? kFrame.darker(125) : QColor(0xB1, 0xB1, 0xB2), 1.5));
  p.drawLine(QPointF(12, 28.5), QPointF(20, 28.5));
  p.setFont(uiFont(11, true));
  p.setPen(selected ? Qt::white : kNavy);
  p.drawText(r, Qt::AlignCenter, caption);
  return img;
}

QImage tabButton(const QString &caption, TabLook look, int height) {
  const QFont font = uiFont(12, look == TabLook::Selected);
  const QFontMetrics fm(uiFont(12, true));  // the width never changes with the look
  // The 20 leaves ten on either side of the text. Short captions are raised to 44: a text 15 wide
  // would give 35, while one 60 wide gives 80.
  const int width = std::max(44, fm.horizontalAdvance(caption) + 20);
  QImage img = canvas(width, height);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  const double r = 5;
  // The outline starts at the lower left, goes over the rounded top and ends at the lower right
  // without being closed. Filling closes it by itself, but no border is drawn along the bottom, so
  // the tab stays open towards what lies below it.
  shape.moveTo(0.5, height);
  shape.lineTo(0.5, r + 0.5);
  shape.quadTo(0.5, 0.5, r + 0.5, 0.5);
  shape.lineTo(width - r - 0.5, 0.5);
  shape.quadTo(width - 0.5, 0.5, width - 0.5, r + 0.5);
  shape.lineTo(width - 0.5, height);
  QColor fill, text, border;
  switch (look) {
  case TabLook::Selected: fill = kNavy; text = Qt::white; border = kNavy; break;
  case TabLook::Hot: fill = kHot; text = kNavy; border = kFrame; break;
  case TabLook::Disabled: fill = QColor(0xF2, 0xF2, 0xF2); text = QColor(0xA0, 0xA0, 0xA0); border = QColor(0xD0, 0xD0, 0xD0); break;
  case TabLook::Normal: fill = kBarBackground; text = kNavy; border = QColor(0xA8, 0xC8, 0xE8); break;
  }
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawPath(shape);
  p.setFont(font);
  p.setPen(text);
  p.drawText(QRect(0, 1, width, height), Qt::AlignCenter, caption);
  return img;
}

QImage arrowButton(bool left, bool hot, bool enabled) {
  QImage img = canvas(22, 25);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(enabled ? (hot ? kFrame : QColor(0xA8, 0xC8, 0xE8)) : QColor(0xD8, 0xD8, 0xD8), 1));
  p.setBrush(enabled ? (hot ? kHot : Qt::white) : QColor(0xF4, 0xF4, 0xF4));
  p.drawRoundedRect(QRectF(0.5, 0.5, 21, 24), 4, 4);
  const QColor arrow = enabled ? kNavy : QColor(0xC0, 0xC0, 0xC0);
  p.setPen(Qt::NoPen);
  p.setBrush(arrow);
  QPainterPath tri;
  if (left) {
    tri.moveTo(8, 12.5);
    tri.lineTo(14, 7.5);
    tri.lineTo(14, 17.5);
  } else {
    tri.moveTo(14, 12.5);
    tri.lineTo(8, 7.5);
    tri.lineTo(8, 17.5);
  }
  tri.closeSubpath();
  p.drawPath(tri);
  return img;
}

QImage toolbarButton(Glyph glyph, bool hot, bool pressed) {
  QImage img = canvas(22, 33);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (hot || pressed) {
    p.setPen(Qt::NoPen);
    // Pressed outranks hot for the background, while the glyph's brightness below depends on hot
    // alone. Both fills are translucent.
    p.setBrush(pressed ? QColor(0x33, 0x99, 0xFF, 150) : QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(0, 3, 22, 28), 4, 4);
  }
  paintGlyph(p, glyph, QRectF(2, 8, 18, 18), hot ? Qt::white : QColor(0xD6, 0xE6, 0xF5));
  return img;
}

QImage tabsToggleButton(const QString &caption, bool show, bool hot) {
  QImage img = canvas(90, 36);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(hot ? QColor(0x33, 0x99, 0xFF) : QColor(0x15, 0x3A, 0x5A));
  p.drawRoundedRect(QRectF(3, 5, 84, 26), 4, 4);
  // a chevron towards where the tab column goes
  QPen pen(Qt::white, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  const double cx = 14;
  // A shown column gets a chevron to the right, a hidden one to the left, by the value of show.
  // The white pen stays set and colours the caption as well.
  if (show)
    p.drawPolyline(QPolygonF({QPointF(cx - 2.5, 13), QPointF(cx + 2.5, 18), QPointF(cx - 2.5, 23)}));
  else
    p.drawPolyline(QPolygonF({QPointF(cx + 2.5, 13), QPointF(cx - 2.5, 18), QPointF(cx + 2.5, 23)}));
  p.setFont(uiFont(12));
  p.drawText(QRect(22, 5, 64, 26), Qt::AlignVCenter | Qt::AlignLeft, caption);
  return img;
}

namespace {

// A menu item's glyph, drawn when the menu is shown at the size and scale it
// asks for, greyed for a disabled item. Drawn ahead, each of the menus' items
// kept four pictures (two scales, normal and greyed) and a painter for each
// from start to end, though most menus are never opened.
class GlyphIconEngine : public QIconEngine {
public:
  explicit GlyphIconEngine(Glyph glyph) : m_glyph(glyph) {}

  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
  }

  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    const QSize pixels = (QSizeF(size) * std::max<qreal>(1.0, scale)).toSize();
    if (pixels.isEmpty()) return {};
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      paintGlyph(p, m_glyph, QRectF(QPointF(0, 0), QSizeF(pixels)), kNavy);
      if (mode == QIcon::Disabled) {
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), QColor(0xB0, 0xB0, 0xB0));
      }
    }
    img.setDevicePixelRatio(std::max<qreal>(1.0, scale));
    return QPixmap::fromImage(std::move(img));
  }

  QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

  QIconEngine *clone() const override { return new GlyphIconEngine(m_glyph); }

private:
  Glyph m_glyph;
};

}  // namespace

QIcon menuIcon(Glyph glyph) { return QIcon(new GlyphIconEngine(glyph)); }

QString menuStyleSheet() {
  // The colours stand here as text: #3399FF is kFrame, #00185D is kNavy and #E8F6FF is
  // kBarBackground, so a change to the palette has to be repeated here. The left padding of 30
  // leaves room for a 16 wide icon after its own padding of 8.
  return QStringLiteral(
      "QMenu { background: #FFFFFF; border: 1px solid #3399FF; padding: 3px 0px; }"
      "QMenu::item { color: #00185D; padding: 5px 26px 5px 30px; }"
      "QMenu::item:selected { background: #E8F6FF; }"
      "QMenu::item:disabled { color: #A8A8A8; }"
      "QMenu::item:disabled:selected { background: #F4F4F4; }"
      "QMenu::item:checked { font-weight: bold; }"
      "QMenu::icon { padding-left: 8px; }"
      "QMenu::icon:checked { background: #B3D7F4; border: 1px solid #3399FF; border-radius: 3px; }"
      "QMenu::separator { height: 1px; background: #D6E6F5; margin: 4px 8px; }"
      "QMenu::right-arrow { width: 8px; height: 8px; }");
}

}  // namespace skin
