#pragma once

#include <QAbstractButton>
#include <QImage>

// An owner-drawn button made of images: its normal picture and the one shown
// while the pointer is over it. Pressed, it moves by one pixel; disabled
// (greyed), it is drawn faded. Its size is its image's unless set otherwise.
class CImageButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit CImageButton(QWidget *parent = nullptr);

  // Resource or file paths; the hot image may be empty.
  void setImages(const QString &normal, const QString &hot = QString());
  void setImages(const QImage &normal, const QImage &hot);
  // Greyed look without disabling the button (the command tests its own state).
  void setGreyed(bool greyed);
  bool isGreyed() const { return m_greyed; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

private:
  QImage m_normal;
  QImage m_hot;
  bool m_hover = false;
  bool m_greyed = false;
};
