#pragma once

#include <QColor>
#include <QWidget>

// Holds the place of a panel that is not built yet: a plain area in the
// panel's background colour.
class CPanelPlaceholder : public QWidget {
  Q_OBJECT
public:
  CPanelPlaceholder(const QColor &background, QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QColor m_background;
};
