/*
 * Draws a spinner whose only moving part is an angle, advanced by a timer between start and stop.
 * The widget is created hidden, and the angle survives a stop, so the next run goes on from there.
 */
#include "tools/common/CLoadingProgress.h"

#include <QPainter>

#include "tools/common/ToolListStyle.h"

CLoadingProgress::CLoadingProgress(QWidget *parent) : QWidget(parent) {
  // Transparent where it draws nothing, so the list shows through.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  m_timer.setInterval(200);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    // One step equals the gap between two spokes, so the pattern shifts by one spoke; 330 wraps to
    // 0.
    m_angle = (m_angle + 30) % 360;
    update();
  });
  hide();
}

void CLoadingProgress::start() {
  m_timer.start();
  show();
  raise();
}

void CLoadingProgress::stop() {
  m_timer.stop();
  hide();
}

void CLoadingProgress::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (m_backdrop.isValid()) p.fillRect(rect(), m_backdrop);
  const QPointF centre = QRectF(rect()).center();
  p.save();
  p.translate(centre);
  p.rotate(m_angle);
  // Twelve spokes, fading behind the leading one.
  for (int i = 0; i < 12; ++i) {
    QColor c = toolstyle::kBarColour;
    // Opacity climbs from 40 at i = 0 to 238 at i = 11, within the limit of 255.
    c.setAlpha(40 + i * 18);
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -10), QPointF(0, -20));
    p.rotate(30);
  }
  p.restore();
  if (!m_caption.isEmpty()) {
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(Qt::white);
    QRectF text(0, centre.y() + 20, width(), 20);
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, m_caption);
  }
}
