/*
 * Fills its whole area with one colour, so Qt is told not to erase the background first.
 */
#include "ui/CPanelPlaceholder.h"

#include <QPainter>

CPanelPlaceholder::CPanelPlaceholder(const QColor &background, QWidget *parent)
    : QWidget(parent), m_background(background) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPanelPlaceholder::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), m_background);
}
