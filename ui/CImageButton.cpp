/*
 * Draws a button from one or two images, choosing by hover, press and greyed state at each paint.
 * The setters and the enter and leave events only record state and ask for a repaint.
 */
#include "ui/CImageButton.h"
#include "ui/ScaledImage.h"

#include <QEnterEvent>
#include <QPainter>

CImageButton::CImageButton(QWidget *parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void CImageButton::setImages(const QString &normal, const QString &hot) {
  // An empty hot path becomes a null image, and painting then keeps the normal picture under the
  // pointer.
  setImages(loadScaledImage(normal), hot.isEmpty() ? QImage() : loadScaledImage(hot));
}

void CImageButton::setImages(const QImage &normal, const QImage &hot) {
  m_normal = normal;
  m_hot = hot;
  // A null image leaves the present size alone.
  if (!m_normal.isNull()) resize(logicalSize(m_normal));
  update();
}

void CImageButton::setGreyed(bool greyed) {
  if (m_greyed == greyed) return;
  m_greyed = greyed;
  update();
}

QSize CImageButton::sizeHint() const { return m_normal.isNull() ? QSize(20, 16) : logicalSize(m_normal); }

void CImageButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Greying affects the drawing only: isEnabled() stays true, so clicks still arrive.
  const bool active = isEnabled() && !m_greyed;
  const QImage &img = (active && (m_hover || isDown()) && !m_hot.isNull()) ? m_hot : m_normal;
  if (!active) p.setOpacity(0.35);
  QRect target = rect();
  if (isDown()) target.translate(1, 1);
  if (!img.isNull()) {
    p.drawImage(target, img);
  } else {
    // With no image to draw, the button's text stands in for it, faded the same way when inactive.
    p.setPen(Qt::white);
    p.drawText(target, Qt::AlignCenter, text());
  }
}

void CImageButton::enterEvent(QEnterEvent *event) {
  m_hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CImageButton::leaveEvent(QEvent *event) {
  m_hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}
