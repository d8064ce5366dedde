#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

// The look of the program's small dialogs: no system frame, a title band in
// the frame colour with the title and a close button (control 1004), a one
// pixel border and the panel tint #E8F6FF below. Dragging the band moves the
// dialog. The close button calls closeButtonPressed(), which rejects unless
// a dialog decides otherwise.
class CSkinDialog : public QDialog {
  Q_OBJECT
public:
  static constexpr int kTitleBandHeight = 30;

  CSkinDialog(const QString &title, QWidget *parent = nullptr);

  QPushButton *closeButton() const { return m_close; }

  // A dialog button: 56 x 30, the common button look, caption in white in
  // the UI font at 12 pixels.
  static QPushButton *makeButton(const QString &caption, QWidget *parent);
  // The UI font (text 408) at a pixel size.
  static QFont uiFont(int pixels, bool bold = false);

protected:
  virtual void closeButtonPressed() { reject(); }
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  QPushButton *m_close = nullptr;
  bool m_dragging = false;
  QPoint m_dragOffset;
};
